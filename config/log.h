// The engine log.
//
// Any thread may log. Entries are stamped and appended to one pending list;
// once per simulation tick the list is handed to Ruby and published (log file
// under "logs/" and standard output) by a janitor job. Filtering by level and
// subsystem comes from the log.* cvars, which exist from log_ready() on;
// entries made before that are filtered retroactively.
#ifndef MLK_CONFIG_LOG_H
#define MLK_CONFIG_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MLK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define MLK_PRINTF(fmt, first)
#endif

typedef enum LogLevel {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 0x7FFFFFFE,
    LOG_LEVEL_NOTHING = 0x7FFFFFFF,  // threshold only, never an entry's level
} LogLevel;

typedef struct LogEntry {
    uint32_t level;
    uint32_t ticks;           // SDL_GetTicks() when appended
    const char *subsystem;    // points into the same allocation
    const char *message;      // points into the same allocation
    struct LogEntry *next;
} LogEntry;

// Storage of the log.* cvars (registered by log_ready).
extern char *cvar_log_filename;
extern char *cvar_log_level;
extern char *cvar_log_filter_subsystems;
extern int32_t cvar_log_stdout;
extern int32_t cvar_log_timing;
extern int32_t cvar_log_level_char;
extern int32_t cvar_log_subsystem;
extern int32_t cvar_log_stdout_color;

// Resets logging and appends the banner; 0 if the list mutex cannot be made.
int log_init(void);
// Registers the log.* cvars, opens the log file, filters what was gathered; 0 on failure.
int log_ready(void);
// Publishes and frees everything pending, closes the file. No-op when not initialised.
void log_quit(void);
// Gets from any state (even before log_init) to shut down, publishing everything.
void log_emergency_quit(void);

// Log at one level: nothing happens (not even formatting) below the threshold.
void log_spam(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
void log_debug(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
void log_info(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
void log_warn(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
void log_error(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
void log_unfiltered(const char *subsystem, const char *fmt, ...) MLK_PRINTF(2, 3);
// The message followed by " (" SDL_GetError() ")".
void log_sdl_error(const char *subsystem, uint32_t level, const char *fmt, ...) MLK_PRINTF(3, 4);
// The message followed by " (" PhysicsFS's last error text ")".
void log_physfs_error(const char *subsystem, uint32_t level, const char *fmt, ...) MLK_PRINTF(3, 4);
// One entry per "\n"-separated line; an empty text makes one empty entry.
void log_multiline(const char *subsystem, uint32_t level, const char *text);
// At most 30 messages per call site (one counter per site, starting at 0), the last followed by a notice.
void log_limited(uint32_t *counter, const char *subsystem, uint32_t level, const char *fmt, ...) MLK_PRINTF(4, 5);
// log_spam and friends with a level and a va_list.
void log_vwrite(const char *subsystem, uint32_t level, const char *fmt, va_list args);
// Appends one entry; every other logging function ends here.
void mlk_log_write(const char *subsystem, uint32_t level, const char *message);
// 1 if an entry of this level and subsystem would be dropped now.
int log_should_be_filtered(const char *subsystem, uint32_t level);

// Detaches the pending list; the caller owns the entries.
LogEntry *log_get_entries(void);
// Writes each entry as a published line (file, standard output); does not free them.
void log_publish(LogEntry *entries);
// Frees every entry of a list (null is fine).
void log_free_entries(LogEntry *entries);
// Publishes every pending entry on the calling thread, after the publishing
// jobs already queued, and flushes standard output: for an exit that cannot
// wait for the thread that publishes each frame. Logging stays usable.
void log_flush(void);
// Hands the entries to a janitor job that publishes and frees them; when no job
// can be queued, publishes and frees them on the calling thread.
void log_publish_async(LogEntry *entries);
// Formats one entry as a published line into an SDL-allocated text (no newline); null on failure.
char *log_format_line(const LogEntry *entry);
// The level character of a level ('?' for unknown levels).
char log_level_char(uint32_t level);

// Seconds since the epoch.
int64_t current_timestamp(void);
// Local time; every output is optional; a leap second reads 59.
void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Collects log entries from any thread into one pending list and later turns them into formatted
 * lines for a log file and standard output. Producers pass a level check, then build one
 * allocation per entry and append it under the list mutex. log_init must come first, and log_ready
 * follows once the cvar system is up: it registers the log.* cvars, sets the threshold and
 * filters, opens the file, and removes entries gathered earlier that its filters now drop.
 * log_get_entries detaches the list, and log_publish writes it under publish_mutex, either
 * directly or through a janitor job (log_publish_async). log_quit publishes what is left and
 * resets every piece of state, so log_init can be called again.
 */
#include "config/log.h"

#include <SDL.h>
#include <physfs.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "config/cvar.h"
#include "config/metadata.h"
#include "util/fileutil.h"
#include "util/janitor.h"

// Build identification texts, printed only in the banner that log_init writes.
extern "C" const char mlk_build_id[];
extern "C" const char mlk_build_date[];
extern "C" const char mlk_build_time[];

extern "C" {
// Storage registered by log_ready. The numeric flags are read with cvar_load_i32 on the publishing
// thread, which may differ from the thread that sets them.
char *cvar_log_filename;
char *cvar_log_level;
char *cvar_log_filter_subsystems;
int32_t cvar_log_stdout;
int32_t cvar_log_timing;
int32_t cvar_log_level_char;
int32_t cvar_log_subsystem;
int32_t cvar_log_stdout_color;
}

namespace {

// Number of messages log_limited lets through per counter; the 30th is followed by kLimitedNotice.
constexpr uint32_t kLimitedMax = 30;
constexpr const char *kLimitedNotice = "(Too many logs entries like this, not logging it again.)";
// The game id's built-in default, for a log file name asked for before the
// metadata cvars exist.
constexpr const char *kFallbackGameId = "hello-SDL";

// Producers on any thread read these without the list mutex: the flags and the
// threshold are atomics, and the filter list is only written by log_ready
// before `ready` is published (release), so a reader that sees ready sees it.
std::atomic<int> initialised{0};
std::atomic<int> ready{0};
// Stays at debug until log_ready applies log.level, so spam is dropped before formatting even
// before the cvars exist.
std::atomic<uint32_t> threshold{LOG_LEVEL_DEBUG};
// Subsystem names from log.filter_subsystems, without duplicates. The array and its count are
// freed and reset together by free_filters.
char **filters;
int filter_count;

SDL_mutex *list_mutex;  // recursive: log_limited holds it around mlk_log_write
// Pending list in append order. The tail makes appending constant-time, and both pointers are null
// when the list is empty.
LogEntry *list_head;
LogEntry *list_tail;

// Serialises publishing (file and terminal) and guards the log file handle,
// so overlapping publishers or a shutdown never interleave lines or write to a
// closed file. Statically initialised: valid before log_init and after log_quit.
pthread_mutex_t publish_mutex = PTHREAD_MUTEX_INITIALIZER;
PHYSFS_File *log_file;

// Per-site counter that log_limited uses for failed janitor queueing in log_publish_async.
uint32_t publish_failed_counter;

// Accepted log.level texts, compared case-sensitively and exactly, so "Info" or " info" count as
// unknown.
const struct {
    const char *name;
    uint32_t level;
} level_names[] = {
    {"spam", LOG_LEVEL_SPAM},   {"debug", LOG_LEVEL_DEBUG}, {"info", LOG_LEVEL_INFO},
    {"warn", LOG_LEVEL_WARN},   {"error", LOG_LEVEL_ERROR}, {"unfiltered", LOG_LEVEL_UNFILTERED},
    {"nothing", LOG_LEVEL_NOTHING},
};

bool is_blank(char c) { return SDL_isspace(static_cast<unsigned char>(c)) != 0; }

// With threshold nothing (0x7FFFFFFF), even unfiltered entries (0x7FFFFFFE) are dropped; every
// lower threshold lets unfiltered through.
bool below_threshold(uint32_t level) { return level < threshold.load(std::memory_order_relaxed); }

// Not initialised, or below the threshold: the level functions stop before formatting.
bool skip_early(uint32_t level) { return !initialised.load(std::memory_order_acquire) || below_threshold(level); }

// Case-insensitive linear scan; parse_filters also uses it to skip duplicate names while building
// the list.
bool subsystem_filtered(const char *subsystem) {
    for (int i = 0; i < filter_count; ++i) {
        if (SDL_strcasecmp(filters[i], subsystem) == 0) {
            return true;
        }
    }
    return false;
}

// Before log_ready only the uninitialised case drops anything. Those entries are kept so log_ready
// can filter them afterwards by subsystem as well.
bool should_drop(const char *subsystem, uint32_t level) {
    if (!initialised.load(std::memory_order_acquire)) {
        return true;
    }
    if (ready.load(std::memory_order_acquire)) {
        return below_threshold(level) || subsystem_filtered(subsystem);
    }
    return false;
}

void free_filters() {
    for (int i = 0; i < filter_count; ++i) {
        SDL_free(filters[i]);
    }
    SDL_free(filters);
    filters = nullptr;
    filter_count = 0;
}

// One allocation holds the record, the subsystem and room for a message of
// message_len bytes (filled by the caller); null on allocation failure.
LogEntry *new_entry(const char *subsystem, uint32_t level, size_t message_len, char **message_out) {
    const size_t subsystem_len = SDL_strlen(subsystem);
    // Layout is [LogEntry][subsystem\0][message\0]. Example: "Engine" and a 5-byte message need
    // sizeof(LogEntry) + 7 + 6 bytes. Because calloc zeroes the block, both terminators already
    // exist.
    LogEntry *e = static_cast<LogEntry *>(SDL_calloc(1, sizeof(LogEntry) + subsystem_len + 1 + message_len + 1));
    if (!e) {
        return nullptr;
    }
    // The subsystem text starts right after the record, so one SDL_free releases all three parts.
    char *sub = reinterpret_cast<char *>(e + 1);
    SDL_memcpy(sub, subsystem, subsystem_len);
    char *msg = sub + subsystem_len + 1;
    e->level = level;
    e->subsystem = sub;
    e->message = msg;
    *message_out = msg;
    return e;
}

void append_entry(LogEntry *e) {
    SDL_LockMutex(list_mutex);
    // Stamping and linking happen under the same lock, so tick values never decrease along the
    // list.
    e->ticks = SDL_GetTicks();
    if (list_tail) {
        list_tail->next = e;
    } else {
        list_head = e;
    }
    list_tail = e;
    SDL_UnlockMutex(list_mutex);
}

// Copies exactly len bytes, so the message need not be terminated; log_multiline relies on this to
// pass slices of a longer text.
void write_n(const char *subsystem, uint32_t level, const char *message, size_t len) {
    if (!subsystem) {
        subsystem = "???";
    }
    if (should_drop(subsystem, level)) {
        return;
    }
    char *msg = nullptr;
    LogEntry *e = new_entry(subsystem, level, len, &msg);
    if (!e) {
        return;
    }
    // No terminator is written here: the zeroed byte after message_len ends the text.
    SDL_memcpy(msg, message, len);
    append_entry(e);
}

// Formats straight into the entry, saving a second allocation and copy.
void vwrite_unchecked(const char *subsystem, uint32_t level, const char *fmt, va_list args) {
    if (!subsystem) {
        subsystem = "???";
    }
    if (!fmt) {
        write_n(subsystem, level, "(null)", 6);
        return;
    }
    if (should_drop(subsystem, level)) {
        return;
    }
    va_list measure;
    va_copy(measure, args);
    // The first pass only measures. It uses a copy because a va_list can be consumed once, and the
    // second pass needs the original.
    const int len = SDL_vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0) {
        return;
    }
    char *msg = nullptr;
    LogEntry *e = new_entry(subsystem, level, static_cast<size_t>(len), &msg);
    if (!e) {
        return;
    }
    // len + 1 leaves room for the terminator. If the two passes disagree, the entry is discarded
    // rather than appended truncated.
    if (SDL_vsnprintf(msg, static_cast<size_t>(len) + 1, fmt, args) != len) {
        SDL_free(e);
        return;
    }
    append_entry(e);
}

// Formats the message, then appends the reason. Example: "Failed to open logfile 'x'" with reason
// "not found" becomes "Failed to open logfile 'x' (not found)"; a null reason gives " ()".
void write_with_reason(const char *subsystem, uint32_t level, const char *reason, const char *fmt, va_list args) {
    char *message = vsprintf_alloc(fmt, args);
    if (!message) {
        return;
    }
    char *full = sprintf_alloc("%s (%s)", message, reason ? reason : "");
    SDL_free(message);
    if (full) {
        mlk_log_write(subsystem, level, full);
        SDL_free(full);
    }
}

void write_stdout(const LogEntry *e, const char *line) {
    int colour = 0;
    // Colour only when log.stdout_color is set and the level is a known one. Each code is an ANSI
    // escape, and \33[m resets it after the line.
    if (cvar_load_i32(&cvar_log_stdout_color)) {
        switch (e->level) {
            case LOG_LEVEL_SPAM: colour = 90; break;
            case LOG_LEVEL_DEBUG: colour = 92; break;
            case LOG_LEVEL_INFO: colour = 97; break;
            case LOG_LEVEL_WARN: colour = 93; break;
            case LOG_LEVEL_ERROR: colour = 91; break;
            case LOG_LEVEL_UNFILTERED: colour = 96; break;
            default: break;
        }
    }
    if (colour) {
        std::printf("\33[%dm%s\33[m\n", colour, line);
    } else {
        std::puts(line);
    }
    std::fflush(stdout);
}

// Runs as a janitor job and takes ownership of the list it is given: it publishes and then frees
// it.
void publish_job(void *userdata) {
    LogEntry *entries = static_cast<LogEntry *>(userdata);
    log_publish(entries);
    log_free_entries(entries);
}

// PHYSFS_deinit closes every open file itself; a handle that outlived it is
// forgotten rather than closed twice. Call with publish_mutex held.
void drop_stale_log_file() {
    if (log_file && !PHYSFS_isInit()) {
        log_file = nullptr;
    }
}

void close_log_file() {
    pthread_mutex_lock(&publish_mutex);
    drop_stale_log_file();
    if (log_file) {
        PHYSFS_close(log_file);
        log_file = nullptr;
    }
    pthread_mutex_unlock(&publish_mutex);
}

// Always discards the previous filters first, so an empty or null text leaves no filter. Returns 0
// only when out of memory.
int parse_filters(const char *text) {
    free_filters();
    if (!text || !*text) {
        return 1;
    }
    char *copy = SDL_strdup(text);
    if (!copy) {
        SDL_OutOfMemory();
        return 0;
    }
    char *save = nullptr;
    // Example: " render , Audio,,RENDER" yields "render" and "Audio"; the empty piece and the
    // case-insensitive duplicate are skipped.
    for (char *piece = SDL_strtokr(copy, ",", &save); piece; piece = SDL_strtokr(nullptr, ",", &save)) {
        while (*piece && is_blank(*piece)) {
            ++piece;
        }
        size_t len = SDL_strlen(piece);
        while (len > 0 && is_blank(piece[len - 1])) {
            piece[--len] = '\0';
        }
        if (len == 0 || subsystem_filtered(piece)) {
            continue;
        }
        char *name = SDL_strdup(piece);
        // When the realloc succeeds but the strdup failed, the grown array is kept so the old
        // filters are neither lost nor freed twice; filter_count stays unchanged.
        char **grown = static_cast<char **>(SDL_realloc(filters, sizeof(char *) * (filter_count + 1)));
        if (!name || !grown) {
            SDL_free(name);
            if (grown) {
                filters = grown;
            }
            SDL_free(copy);
            SDL_OutOfMemory();
            return 0;
        }
        filters = grown;
        filters[filter_count++] = name;
    }
    SDL_free(copy);
    return 1;
}

// Does nothing without a name or a mounted PhysicsFS. A failed open replaces any current file with
// null, so logging continues to standard output only.
void open_log_file() {
    const char *name = cvar_log_filename;
    if (!name || !*name || !PHYSFS_isInit()) {
        return;
    }
    // A bare name goes under "logs/", for example "mygame.log" becomes "logs/mygame.log"; a name
    // containing '/' is used as given.
    char *path = SDL_strchr(name, '/') ? SDL_strdup(name) : sprintf_alloc("logs/%s", name);
    if (!path) {
        return;
    }
    PHYSFS_File *file = PHYSFS_openWrite(path);
    if (!file) {
        log_physfs_error("Engine", LOG_LEVEL_ERROR, "Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);
    // The file is opened outside the lock; only the swap with the previous handle is serialised
    // against publishers.
    pthread_mutex_lock(&publish_mutex);
    drop_stale_log_file();
    if (log_file) {
        PHYSFS_close(log_file);
    }
    log_file = file;
    pthread_mutex_unlock(&publish_mutex);
}

}  // namespace

extern "C" {

// Calling it again first runs log_quit, so entries from the previous session are published before
// the state is reset.
int log_init(void) {
    if (initialised.load()) {
        log_quit();
    }
    SDL_mutex *mutex = SDL_CreateMutex();
    if (!mutex) {
        return 0;
    }
    list_mutex = mutex;
    list_head = nullptr;
    list_tail = nullptr;
    free_filters();
    threshold.store(LOG_LEVEL_DEBUG);
    ready.store(0);
    // Published with release after the list and mutex are set up, pairing with the acquire loads
    // in skip_early and should_drop.
    initialised.store(1, std::memory_order_release);

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    current_datetime(&year, &month, &day, &hour, &minute, &second);
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", year, month, day, hour, minute, second);
    log_unfiltered("Engine", "This copy of the engine is git hash %s, built on %s, at %s", mlk_build_id,
                   mlk_build_date, mlk_build_time);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
    // An empty unfiltered entry leaves a blank line after the banner.
    mlk_log_write("Engine", LOG_LEVEL_UNFILTERED, "");
    return 1;
}

// Calling it again returns 1 without registering anything twice.
int log_ready(void) {
    if (!initialised.load()) {
        SDL_SetError("Logging is not initialised");
        return 0;
    }
    if (ready.load()) {
        return 1;  // the cvars exist and the file is open already
    }
    // The deployment flag picks the defaults: info level with standard output off in production,
    // debug with standard output on otherwise.
    const bool production = cvar_game_metadata_deployment != 0;
    const char *gameid = cvar_game_metadata_gameid ? cvar_game_metadata_gameid : kFallbackGameId;
    char *default_filename = sprintf_alloc("%s.log", gameid);
    if (!default_filename) {
        SDL_OutOfMemory();
        return 0;
    }
    const char *default_level = production ? "info" : "debug";
    // The && chain stops at the first failed registration; cvars registered before it stay
    // registered.
    const int ok =
        cvar_register_string("log.filename", "filename to write log data to", &cvar_log_filename, default_filename) &&
        cvar_register_string("log.level",
                             "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything "
                             "less than.",
                             &cvar_log_level, default_level) &&
        cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                             &cvar_log_filter_subsystems, "") &&
        cvar_register_bool("log.stdout", "True if we should write logs to stdout", &cvar_log_stdout, !production) &&
        cvar_register_bool("log.timing", "True if we should include the timing in the log output", &cvar_log_timing,
                           1) &&
        cvar_register_bool("log.level_char",
                           "True if we should include the logging level character in the log output",
                           &cvar_log_level_char, 1) &&
        cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                           &cvar_log_subsystem, 1) &&
        cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout",
                           &cvar_log_stdout_color, isatty(STDOUT_FILENO) ? 1 : 0);
    SDL_free(default_filename);
    if (!ok) {
        return 0;
    }
    // These three values are read only here, once, and are marked locked.
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    // An unknown level is reported and replaced by the default level, without failing log_ready.
    const char *level_text = cvar_log_level ? cvar_log_level : "";
    bool known = false;
    for (const auto &l : level_names) {
        if (SDL_strcmp(level_text, l.name) == 0) {
            threshold.store(l.level);
            known = true;
            break;
        }
    }
    if (!known) {
        log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", level_text, default_level);
        threshold.store(production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG);
    }

    // A failure here leaves ready at 0, so entries keep being gathered unfiltered.
    if (!parse_filters(cvar_log_filter_subsystems)) {
        return 0;
    }
    open_log_file();

    // ready is published and the sweep runs under one lock hold, so no append can land in the
    // middle of the sweep.
    SDL_LockMutex(list_mutex);
    ready.store(1, std::memory_order_release);
    LogEntry *kept_tail = nullptr;
    LogEntry **link = &list_head;
    // Walking a pointer to each link lets the head be removed like any other entry; kept_tail ends
    // as the last survivor, or null if none remain.
    while (LogEntry *e = *link) {
        if (below_threshold(e->level) || subsystem_filtered(e->subsystem)) {
            *link = e->next;
            SDL_free(e);
        } else {
            kept_tail = e;
            link = &e->next;
        }
    }
    list_tail = kept_tail;
    SDL_UnlockMutex(list_mutex);
    return 1;
}

// Publishes synchronously on the calling thread before the file is closed, so nothing gathered is
// lost.
void log_quit(void) {
    if (!initialised.load()) {
        return;
    }
    // This entry goes into the final published batch.
    mlk_log_write("Engine", LOG_LEVEL_UNFILTERED, "Logging shutting down");
    LogEntry *entries = log_get_entries();
    log_publish(entries);
    log_free_entries(entries);
    close_log_file();
    initialised.store(0);
    ready.store(0);
    SDL_DestroyMutex(list_mutex);
    list_mutex = nullptr;
    list_head = nullptr;
    list_tail = nullptr;
    free_filters();
    threshold.store(LOG_LEVEL_DEBUG);
}

void log_emergency_quit(void) {
    // Before log_init there is no list, no lock and no game id to name a file
    // after: nothing was gathered, so there is nothing to publish.
    if (!initialised.load()) {
        return;
    }
    // Registers the cvars and opens the file if needed, so gathered entries reach the file too; a
    // log_ready failure does not stop the shutdown.
    if (!ready.load()) {
        log_ready();
    }
    log_quit();
}

// For callers that already hold a va_list; it applies the same early level check as the level
// functions.
void log_vwrite(const char *subsystem, uint32_t level, const char *fmt, va_list args) {
    if (skip_early(level)) {
        return;
    }
    vwrite_unchecked(subsystem, level, fmt, args);
}

// Each generated function checks the level before touching its arguments, so a skipped message
// costs no formatting.
#define MLK_LEVEL_FUNCTION(fn, lvl)                           \
    void fn(const char *subsystem, const char *fmt, ...) {    \
        if (skip_early(lvl)) {                                \
            return;                                           \
        }                                                     \
        va_list args;                                         \
        va_start(args, fmt);                                  \
        vwrite_unchecked(subsystem, lvl, fmt, args);          \
        va_end(args);                                         \
    }

MLK_LEVEL_FUNCTION(log_spam, LOG_LEVEL_SPAM)
MLK_LEVEL_FUNCTION(log_debug, LOG_LEVEL_DEBUG)
MLK_LEVEL_FUNCTION(log_info, LOG_LEVEL_INFO)
MLK_LEVEL_FUNCTION(log_warn, LOG_LEVEL_WARN)
MLK_LEVEL_FUNCTION(log_error, LOG_LEVEL_ERROR)
MLK_LEVEL_FUNCTION(log_unfiltered, LOG_LEVEL_UNFILTERED)

#undef MLK_LEVEL_FUNCTION

void log_sdl_error(const char *subsystem, uint32_t level, const char *fmt, ...) {
    if (skip_early(level)) {
        return;
    }
    // An empty SDL error text is reported as "no error".
    const char *reason = SDL_GetError();
    if (!reason || !*reason) {
        reason = "no error";
    }
    va_list args;
    va_start(args, fmt);
    write_with_reason(subsystem, level, reason, fmt, args);
    va_end(args);
}

void log_physfs_error(const char *subsystem, uint32_t level, const char *fmt, ...) {
    if (skip_early(level)) {
        return;
    }
    // The text of PhysicsFS's last error code, taken before formatting can replace it.
    const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    va_list args;
    va_start(args, fmt);
    write_with_reason(subsystem, level, reason, fmt, args);
    va_end(args);
}

// A null text logs nothing.
void log_multiline(const char *subsystem, uint32_t level, const char *text) {
    if (!text || skip_early(level)) {
        return;
    }
    const char *start = text;
    // Example: "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", because the loop ends when
    // the next line would start at the terminator.
    do {
        const char *end = SDL_strchr(start, '\n');
        const size_t len = end ? static_cast<size_t>(end - start) : SDL_strlen(start);
        write_n(subsystem, level, start, len);
        if (!end) {
            break;
        }
        start = end + 1;
    } while (*start);
}

// The counter stops at 30 and is never reset here, so that call site stays silent for the rest of
// the run.
void log_limited(uint32_t *counter, const char *subsystem, uint32_t level, const char *fmt, ...) {
    if (!counter || *counter >= kLimitedMax) {
        return;
    }
    // The counter grows even when the level is filtered, so suppressed messages also use up the
    // 30.
    const bool last = ++*counter == kLimitedMax;
    // Holding the (recursive) list lock keeps anything from landing between
    // the last message and the notice.
    const bool locked = last && initialised.load() && SDL_LockMutex(list_mutex) == 0;
    // Checked here too, so a filtered message is not formatted while the lock is held.
    if (!below_threshold(level)) {
        va_list args;
        va_start(args, fmt);
        log_vwrite(subsystem, level, fmt, args);
        va_end(args);
    }
    if (last) {
        // Written even when the message itself was below the threshold; should_drop filters it in
        // the same way.
        mlk_log_write(subsystem, level, kLimitedNotice);
    }
    if (locked) {
        SDL_UnlockMutex(list_mutex);
    }
}

void mlk_log_write(const char *subsystem, uint32_t level, const char *message) {
    if (!message) {
        message = "(null)";
    }
    write_n(subsystem, level, message, SDL_strlen(message));
}

// Mirrors should_drop: everything is dropped before log_init, nothing between log_init and
// log_ready, and by level or subsystem afterwards.
int log_should_be_filtered(const char *subsystem, uint32_t level) {
    if (!initialised.load(std::memory_order_acquire)) {
        return 1;
    }
    if (!ready.load(std::memory_order_acquire)) {
        return 0;
    }
    return (below_threshold(level) || subsystem_filtered(subsystem ? subsystem : "???")) ? 1 : 0;
}

// Later appends start a new list, so the caller may walk the returned entries without any lock.
LogEntry *log_get_entries(void) {
    if (!initialised.load()) {
        return nullptr;
    }
    SDL_LockMutex(list_mutex);
    LogEntry *entries = list_head;
    list_head = nullptr;
    list_tail = nullptr;
    SDL_UnlockMutex(list_mutex);
    return entries;
}

char log_level_char(uint32_t level) {
    switch (level) {
        case LOG_LEVEL_SPAM: return '.';
        case LOG_LEVEL_DEBUG: return '?';
        case LOG_LEVEL_INFO: return '-';
        case LOG_LEVEL_WARN: return '#';
        case LOG_LEVEL_ERROR: return '!';
        case LOG_LEVEL_UNFILTERED: return '*';
        default: return '?';
    }
}

// Builds [level char ][ticks ][[subsystem] ]message according to the cvars. Example: error,
// 12345678 ms, "Engine", "x" gives "! 012345 [Engine] x".
char *log_format_line(const LogEntry *entry) {
    if (!entry) {
        return nullptr;
    }
    char prefix[32];
    size_t prefix_len = 0;
    if (cvar_load_i32(&cvar_log_level_char)) {
        prefix[prefix_len++] = log_level_char(entry->level);
        prefix[prefix_len++] = ' ';
    }
    if (cvar_load_i32(&cvar_log_timing)) {
        // Whole seconds, padded with zeros to at least six digits. The prefix needs at most 2 + 10
        // + 1 bytes, which fits in 32.
        const int n = SDL_snprintf(prefix + prefix_len, sizeof prefix - prefix_len, "%.6u ",
                                   static_cast<unsigned>(entry->ticks / 1000));
        if (n > 0) {
            prefix_len += static_cast<size_t>(n);
        }
    }
    const char *subsystem = entry->subsystem ? entry->subsystem : "???";
    const char *message = entry->message ? entry->message : "(null)";
    const bool with_subsystem = cvar_load_i32(&cvar_log_subsystem) != 0;
    // Three extra bytes for "[", "]" and the space.
    const size_t subsystem_len = with_subsystem ? SDL_strlen(subsystem) + 3 : 0;
    const size_t message_len = SDL_strlen(message);
    char *line = static_cast<char *>(SDL_malloc(prefix_len + subsystem_len + message_len + 1));
    if (!line) {
        return nullptr;
    }
    char *p = line;
    SDL_memcpy(p, prefix, prefix_len);
    p += prefix_len;
    if (with_subsystem) {
        *p++ = '[';
        SDL_memcpy(p, subsystem, subsystem_len - 3);
        p += subsystem_len - 3;
        *p++ = ']';
        *p++ = ' ';
    }
    SDL_memcpy(p, message, message_len);
    p[message_len] = '\0';
    return line;
}

// Holds publish_mutex for the whole list, so lines from overlapping publishers or from log_flush
// never interleave.
void log_publish(LogEntry *entries) {
    if (!entries) {
        return;
    }
    pthread_mutex_lock(&publish_mutex);
    drop_stale_log_file();
    for (const LogEntry *e = entries; e; e = e->next) {
        char *line = log_format_line(e);
        if (!line) {
            continue;
        }
        if (log_file) {
            const PHYSFS_sint64 len = static_cast<PHYSFS_sint64>(SDL_strlen(line));
            if (PHYSFS_writeBytes(log_file, line, static_cast<PHYSFS_uint64>(len)) != len ||
                PHYSFS_writeBytes(log_file, "\n", 1) != 1) {
                // Read the reason before closing, which may replace it.
                const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
                PHYSFS_close(log_file);
                log_file = nullptr;
                // Restoring the code lets log_physfs_error report the failed write. Its entry goes
                // to the pending list and is published with a later batch, on standard output
                // only.
                PHYSFS_setErrorCode(code);
                log_physfs_error("Engine", LOG_LEVEL_ERROR,
                                 "Failed to write log file! Giving up on further logging to this file.");
            }
        }
        if (cvar_load_i32(&cvar_log_stdout)) {
            write_stdout(e, line);
        }
        SDL_free(line);
    }
    pthread_mutex_unlock(&publish_mutex);
}

// Waiting for the janitor first lets queued publish jobs write their batches before this one,
// keeping lines in order.
void log_flush(void) {
    if (!initialised.load()) {
        return;
    }
    janitor_wait_until_idle(JANITOR_TARGET_LAST_WORKER);
    LogEntry *entries = log_get_entries();
    log_publish(entries);
    log_free_entries(entries);
    pthread_mutex_lock(&publish_mutex);
    drop_stale_log_file();
    if (log_file) {
        PHYSFS_flush(log_file);
    }
    fflush(stdout);
    pthread_mutex_unlock(&publish_mutex);
}

// Each entry is a single allocation, so one free per entry releases its texts too.
void log_free_entries(LogEntry *entries) {
    while (entries) {
        LogEntry *next = entries->next;
        SDL_free(entries);
        entries = next;
    }
}

// On success the job owns the list and the caller must not touch it again.
void log_publish_async(LogEntry *entries) {
    if (!entries) {
        return;
    }
    if (janitor_queue_job(publish_job, entries, JANITOR_TARGET_LAST_WORKER, 0)) {
        return;
    }
    // The error entry goes to the pending list and appears with the next batch, not with this one.
    log_limited(&publish_failed_counter, "Engine", LOG_LEVEL_ERROR,
                "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread...");
    publish_job(entries);
}

int64_t current_timestamp(void) { return static_cast<int64_t>(std::time(nullptr)); }

// localtime_r fills a local struct, so concurrent callers do not share the result buffer.
void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second) {
    const time_t now = std::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
    if (year) *year = local.tm_year + 1900;
    if (month) *month = local.tm_mon + 1;
    if (day) *day = local.tm_mday;
    if (hour) *hour = local.tm_hour;
    if (minute) *minute = local.tm_min;
    // tm_sec may be 60 during a leap second; it is clamped to 59.
    if (second) *second = local.tm_sec > 59 ? 59 : local.tm_sec;
}

}  // extern "C"

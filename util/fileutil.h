// File helpers: formatting into new heap texts, whole-file reads and writes
// through the virtual file system, real-file writes under an explicit folder,
// and configuration-line splitting. Buffers are released with SDL_free unless
// stated otherwise. None of these log.
#ifndef MLK_UTIL_FILEUTIL_H
#define MLK_UTIL_FILEUTIL_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MLK_FILEUTIL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define MLK_FILEUTIL_PRINTF(fmt, first)
#endif

// New formatted text, or null.
char *sprintf_alloc(const char *fmt, ...) MLK_FILEUTIL_PRINTF(1, 2);
// sprintf_alloc with an argument list (the list is left for the caller to va_end).
char *vsprintf_alloc(const char *fmt, va_list args);

// Whole file from the virtual file system, with a 0 byte after the data; null
// if it cannot be read completely or its length is unknown. The length output
// (optional) is 0 on failure.
void *loadfile(const char *path, int64_t *length);
// Writes bytes to a file in the write directory, creating its folders. 1/0.
int storefile(const char *path, const void *data, int64_t length);
// Appends bytes to a file in the write directory, creating its folders. 1/0.
int appendfile(const char *path, const void *data, int64_t length);
// storefile for the real file "directory/path", outside the virtual file system. 1/0.
int storefile_write_override(const char *directory, const char *path, const void *data, int64_t length);
// appendfile for the real file "directory/path", outside the virtual file system. 1/0.
int appendfile_write_override(const char *directory, const char *path, const void *data, int64_t length);
// Modification time of a virtual-file-system entry, or -1.
int64_t lastmodtime(const char *path);
// 1 if any mounted root has the path.
int path_exists(const char *path);

// Splits "key = value" in place, trimming blanks (bytes >= 0x80 are never blanks).
// 1 with key/value null for a blank or comment line ("#", ";"); 1 with both set
// for a valid line; 0 for a malformed line.
int split_key_value_string(char *line, char **key, char **value);
// The file's lines, cut in place at "\n", "\r" or "\r\n", null-terminated
// table; null if the file cannot be read. Release with free_split_textfile.
char **split_textfile_into_lines(const char *path, int64_t *count);
// Releases a table from split_textfile_into_lines; null is accepted.
void free_split_textfile(char **lines);

#ifdef __cplusplus
}
#endif

#endif

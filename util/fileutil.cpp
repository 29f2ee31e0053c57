#include "util/fileutil.h"

#include <SDL.h>
#include <errno.h>
#include <physfs.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// PhysicsFS 3.0.2 dereferences its unset global state when called before
// PHYSFS_init, so every entry point checks first.
bool vfs_ready() {
    if (PHYSFS_isInit()) {
        return true;
    }
    SDL_SetError("the virtual file system is not initialised");
    return false;
}

// Copies PhysicsFS's reason into SDL's error text. Reading the code clears it,
// so it is put back for callers that report PhysicsFS's own error afterwards.
void note_vfs_error(const char *what, const char *path) {
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (code != PHYSFS_ERR_OK) {
        PHYSFS_setErrorCode(code);
    }
    SDL_SetError("%s '%s': %s", what, path, PHYSFS_getErrorByCode(code));
}

PHYSFS_ErrorCode errno_to_vfs_error(int err) {
    switch (err) {
    case EEXIST: return PHYSFS_ERR_DUPLICATE;
    case ENOENT: return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case ENOSPC:
    case EDQUOT: return PHYSFS_ERR_NO_SPACE;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    case ENAMETOOLONG:
    case EINVAL: return PHYSFS_ERR_BAD_FILENAME;
    case ENOTDIR: return PHYSFS_ERR_NOT_A_FILE;
    case ELOOP: return PHYSFS_ERR_SYMLINK_LOOP;
    case EBUSY: return PHYSFS_ERR_BUSY;
    case EIO: return PHYSFS_ERR_IO;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

// The "C" locale's white space. Spelled out rather than isspace() so that
// bytes of UTF-8 sequences are never taken for blanks whatever the locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool valid_write_args(const char *path, const void *data, int64_t length) {
    if (!path || !*path) {
        SDL_InvalidParamError("path");
        return false;
    }
    if (length < 0 || (length > 0 && !data)) {
        SDL_InvalidParamError("length");
        return false;
    }
    if constexpr (sizeof(size_t) < sizeof(int64_t)) {
        if (static_cast<uint64_t>(length) > SIZE_MAX) {
            SDL_SetError("'%s': %lld bytes do not fit in memory", path, static_cast<long long>(length));
            return false;
        }
    }
    return true;
}

// Suffix of the sibling a replacing write goes to before it is renamed over
// the file it replaces.
constexpr const char kPartialSuffix[] = ".mlk-partial";

// Writes "length" bytes to a descriptor, however many calls it takes.
bool write_all(int fd, const void *data, int64_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const size_t chunk = length > (1 << 30) ? size_t{1} << 30 : static_cast<size_t>(length);
        const ssize_t n = write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        length -= n;
    }
    return true;
}

// Puts the finished temporary file "temp" in place of "full": flushed to the
// disk first, so that the name never points at a half-written file, with the
// permissions of the file it replaces. 1, or 0 with the reason (and "temp"
// removed).
int commit_partial(const char *temp, const char *full) {
    int ok = 1;
    const int fd = open(temp, O_RDWR | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        SDL_SetError("cannot write '%s': %s", full, strerror(errno));
        ok = 0;
    }
    struct stat old;
    if (ok && stat(full, &old) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd, old.st_mode & 07777);
    }
    if (fd >= 0) {
        close(fd);
    }
    if (ok && rename(temp, full) != 0) {
        SDL_SetError("cannot replace '%s': %s", full, strerror(errno));
        ok = 0;
    }
    if (!ok) {
        unlink(temp);
    }
    return ok;
}

int write_vfs_file(const char *path, const void *data, int64_t length, bool append) {
    if (!valid_write_args(path, data, length) || !vfs_ready()) {
        return 0;
    }
    const char *slash = SDL_strrchr(path, '/');
    if (slash && slash != path) {
        size_t n = static_cast<size_t>(slash - path);
        char *dir = static_cast<char *>(SDL_malloc(n + 1));
        if (!dir) {
            SDL_OutOfMemory();
            return 0;
        }
        SDL_memcpy(dir, path, n);
        dir[n] = '\0';
        // A failure here shows up as a failure to open the file.
        PHYSFS_mkdir(dir);
        SDL_free(dir);
    }
    // A replacing write goes to a sibling first (PhysicsFS checks its name as
    // it would the file's) and is renamed over the file when it is complete:
    // a full disk or a crash mid-write leaves the old file whole.
    char *target = append ? nullptr : sprintf_alloc("%s%s", path, kPartialSuffix);
    if (!append && !target) {
        return 0;
    }
    const char *opened = append ? path : target;
    PHYSFS_File *file = append ? PHYSFS_openAppend(path) : PHYSFS_openWrite(opened);
    if (!file) {
        note_vfs_error("cannot open", path);
        SDL_free(target);
        return 0;
    }
    PHYSFS_sint64 written = 0;
    if (length > 0) {
        written = PHYSFS_writeBytes(file, data, static_cast<PHYSFS_uint64>(length));
        if (written != length) {
            note_vfs_error("cannot write", path);
        }
    }
    int closed = PHYSFS_close(file);
    if (!closed) {
        note_vfs_error("cannot close", path);
    }
    int ok = (closed && written == length) ? 1 : 0;
    if (!append) {
        const char *dir = PHYSFS_getWriteDir();
        char *temp = dir ? sprintf_alloc("%s/%s", dir, target) : nullptr;
        char *full = dir ? sprintf_alloc("%s/%s", dir, path) : nullptr;
        if (ok && temp && full) {
            ok = commit_partial(temp, full);
        } else {
            ok = 0;
            PHYSFS_delete(target);
        }
        SDL_free(temp);
        SDL_free(full);
        SDL_free(target);
    }
    return ok;
}

int write_real_file(const char *directory, const char *path, const void *data, int64_t length, bool append) {
    if (!directory) {
        SDL_InvalidParamError("directory");
        return 0;
    }
    if (!valid_write_args(path, data, length)) {
        return 0;
    }
    char *full = sprintf_alloc("%s/%s", directory, path);
    if (!full) {
        return 0;
    }
    // Creating every prefix is simpler than asking which exist; the failures
    // for existing folders are expected and only leave a reason behind.
    for (char *p = full + 1; *p; ++p) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        if (mkdir(full, 0700) != 0 && PHYSFS_isInit()) {
            PHYSFS_setErrorCode(errno_to_vfs_error(errno));
        }
        *p = '/';
    }
    if (!append) {
        // Written beside the file and renamed over it when complete: a full
        // disk or a crash mid-write leaves the old file (a player's save) whole.
        char *temp = sprintf_alloc("%s%s", full, kPartialSuffix);
        int ok = 0;
        if (temp) {
            const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                SDL_SetError("cannot open '%s': %s", full, strerror(errno));
            } else {
                ok = write_all(fd, data, length) ? 1 : 0;
                if (!ok) {
                    SDL_SetError("cannot write '%s': %s", full, strerror(errno));
                }
                if (close(fd) != 0 && ok) {
                    SDL_SetError("cannot close '%s': %s", full, strerror(errno));
                    ok = 0;
                }
                if (ok) {
                    ok = commit_partial(temp, full);
                } else {
                    unlink(temp);
                }
            }
        }
        SDL_free(temp);
        SDL_free(full);
        return ok;
    }
    FILE *fp = fopen(full, "ab");
    if (!fp) {
        SDL_SetError("cannot open '%s': %s", full, strerror(errno));
        SDL_free(full);
        return 0;
    }
    size_t written = 0;
    if (length > 0) {
        written = fwrite(data, 1, static_cast<size_t>(length), fp);
        if (written != static_cast<size_t>(length)) {
            SDL_SetError("cannot write '%s': %s", full, strerror(errno));
        }
    }
    int closed = fclose(fp) == 0;
    if (!closed) {
        SDL_SetError("cannot close '%s': %s", full, strerror(errno));
    }
    SDL_free(full);
    return (closed && written == static_cast<size_t>(length)) ? 1 : 0;
}

}  // namespace

extern "C" {

char *vsprintf_alloc(const char *fmt, va_list args) {
    if (!fmt) {
        SDL_InvalidParamError("fmt");
        return nullptr;
    }
    // The list is consumed by each formatting pass, so the measuring pass
    // gets its own copy.
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0) {
        SDL_SetError("cannot format '%s'", fmt);
        return nullptr;
    }
    char *text = static_cast<char *>(SDL_calloc(1, static_cast<size_t>(n) + 1));
    if (!text) {
        SDL_OutOfMemory();
        return nullptr;
    }
    if (vsnprintf(text, static_cast<size_t>(n) + 1, fmt, args) != n) {
        SDL_free(text);
        SDL_SetError("cannot format '%s'", fmt);
        return nullptr;
    }
    return text;
}

char *sprintf_alloc(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *text = vsprintf_alloc(fmt, args);
    va_end(args);
    return text;
}

void *loadfile(const char *path, int64_t *length) {
    if (length) {
        *length = 0;
    }
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    if (!vfs_ready()) {
        return nullptr;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        note_vfs_error("cannot open", path);
        return nullptr;
    }
    // The open handle's length, not a separate stat, so that the size and
    // the bytes read belong to the same file. -1 means the size is unknown.
    PHYSFS_sint64 size = PHYSFS_fileLength(file);
    if (size < 0) {
        note_vfs_error("cannot tell the length of", path);
        PHYSFS_close(file);
        return nullptr;
    }
    if (static_cast<uint64_t>(size) >= static_cast<uint64_t>(SIZE_MAX)) {
        SDL_SetError("'%s' is too large to load", path);
        PHYSFS_close(file);
        return nullptr;
    }
    char *buffer = static_cast<char *>(SDL_calloc(1, static_cast<size_t>(size) + 1));
    if (!buffer) {
        SDL_OutOfMemory();
        PHYSFS_close(file);
        return nullptr;
    }
    PHYSFS_sint64 got = 0;
    if (size > 0) {
        got = PHYSFS_readBytes(file, buffer, static_cast<PHYSFS_uint64>(size));
        if (got != size) {
            note_vfs_error("cannot read", path);
        }
    }
    PHYSFS_close(file);
    if (got != size) {
        SDL_free(buffer);
        return nullptr;
    }
    buffer[size] = '\0';
    if (length) {
        *length = size;
    }
    return buffer;
}

int storefile(const char *path, const void *data, int64_t length) {
    return write_vfs_file(path, data, length, false);
}

int appendfile(const char *path, const void *data, int64_t length) {
    return write_vfs_file(path, data, length, true);
}

int storefile_write_override(const char *directory, const char *path, const void *data, int64_t length) {
    return write_real_file(directory, path, data, length, false);
}

int appendfile_write_override(const char *directory, const char *path, const void *data, int64_t length) {
    return write_real_file(directory, path, data, length, true);
}

int64_t lastmodtime(const char *path) {
    if (!path) {
        SDL_InvalidParamError("path");
        return -1;
    }
    if (!vfs_ready()) {
        return -1;
    }
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        note_vfs_error("cannot stat", path);
        return -1;
    }
    return st.modtime;
}

int path_exists(const char *path) {
    if (!path || !PHYSFS_isInit()) {
        return 0;
    }
    return PHYSFS_exists(path) ? 1 : 0;
}

int split_key_value_string(char *line, char **key, char **value) {
    if (key) {
        *key = nullptr;
    }
    if (value) {
        *value = nullptr;
    }
    if (!line || !key || !value) {
        SDL_InvalidParamError("line");
        return 0;
    }
    char *start = line;
    while (is_blank(*start)) {
        ++start;
    }
    if (*start == '\0' || *start == '#' || *start == ';') {
        return 1;
    }
    char *eq = SDL_strchr(start, '=');
    if (!eq || eq == start) {
        return 0;
    }
    *eq = '\0';
    for (char *end = eq; end > start && is_blank(end[-1]);) {
        *--end = '\0';
    }
    char *val = eq + 1;
    while (is_blank(*val)) {
        *val++ = '\0';
    }
    for (char *end = val + SDL_strlen(val); end > val && is_blank(end[-1]);) {
        *--end = '\0';
    }
    *key = start;
    *value = val;
    return 1;
}

char **split_textfile_into_lines(const char *path, int64_t *count) {
    if (count) {
        *count = 0;
    }
    size_t capacity = 1024;
    char **lines = static_cast<char **>(SDL_calloc(capacity, sizeof(char *)));
    if (!lines) {
        SDL_OutOfMemory();
        return nullptr;
    }
    int64_t length = 0;
    char *text = static_cast<char *>(loadfile(path, &length));
    if (!text) {
        SDL_free(lines);
        return nullptr;
    }

    size_t used = 0;
    lines[used++] = text;
    // Room for one more entry than used is kept at every step, which leaves
    // space for the closing null pointer at the end.
    auto add_line = [&](char *line) -> bool {
        if (used + 1 >= capacity) {
            if (capacity > SIZE_MAX / sizeof(char *) / 2) {
                return false;
            }
            char **grown = static_cast<char **>(SDL_realloc(lines, capacity * 2 * sizeof(char *)));
            if (!grown) {
                return false;
            }
            lines = grown;
            capacity *= 2;
        }
        lines[used++] = line;
        return true;
    };

    const size_t n = static_cast<size_t>(length);
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            continue;
        }
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
            text[i++] = '\0';
        }
        text[i] = '\0';
        if (!add_line(text + i + 1)) {
            SDL_free(text);
            SDL_free(lines);
            SDL_OutOfMemory();
            return nullptr;
        }
    }
    lines[used] = nullptr;
    // Giving back the unused room is optional: keep the larger table if the
    // allocator refuses.
    char **shrunk = static_cast<char **>(SDL_realloc(lines, (used + 1) * sizeof(char *)));
    if (shrunk) {
        lines = shrunk;
    }
    if (count) {
        *count = static_cast<int64_t>(used);
    }
    return lines;
}

void free_split_textfile(char **lines) {
    if (!lines) {
        return;
    }
    SDL_free(lines[0]);
    SDL_free(lines);
}

}  // extern "C"

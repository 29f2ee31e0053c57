/*
 * Adapts PhysicsFS file handles to SDL_RWops streams. open_stream opens the file in the requested
 * mode, stores the PHYSFS_File pointer in the stream's hidden.unknown.data1 slot and installs the
 * five callbacks, each of which gets the handle back through file_of. Every failure path reports
 * through SDL's error text, pairing a short description with PhysicsFS's reason via set_vfs_error.
 * The stream owns the file handle: rw_close closes it and frees the SDL_RWops, so callers release
 * both with SDL_RWclose alone.
 */
#include "util/physfs_rwops.h"

#include <physfs.h>

namespace {

PHYSFS_File *file_of(SDL_RWops *rw) { return static_cast<PHYSFS_File *>(rw->hidden.unknown.data1); }

// Builds SDL's error text from PhysicsFS's last error code and returns SDL_SetError's result, so a
// caller can pass it straight on, as rw_close does.
int set_vfs_error(const char *what) {
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (code != PHYSFS_ERR_OK) {
        // Put back for callers that report PhysicsFS's own reason.
        PHYSFS_setErrorCode(code);
    }
    return SDL_SetError("%s: %s", what, PHYSFS_getErrorByCode(code));
}

Sint64 SDLCALL rw_size(SDL_RWops *rw) {
    PHYSFS_sint64 length = PHYSFS_fileLength(file_of(rw));
    if (length < 0) {
        set_vfs_error("cannot tell the stream's length");
        return -1;
    }
    return length;
}

// Turns the origin into an absolute base, then checks base + offset before touching the file. For
// example, RW_SEEK_END with length 100 and offset -10 seeks to 90 and returns 90, while offset
// -101 fails without seeking.
Sint64 SDLCALL rw_seek(SDL_RWops *rw, Sint64 offset, int whence) {
    PHYSFS_File *file = file_of(rw);
    Sint64 base = 0;
    switch (whence) {
    case RW_SEEK_SET:
        base = 0;
        break;
    case RW_SEEK_CUR:
        base = PHYSFS_tell(file);
        if (base < 0) {
            set_vfs_error("cannot tell the stream's position");
            return -1;
        }
        break;
    case RW_SEEK_END:
        base = PHYSFS_fileLength(file);
        if (base < 0) {
            set_vfs_error("cannot tell the stream's length");
            return -1;
        }
        break;
    default:
        SDL_SetError("unknown seek origin %d", whence);
        return -1;
    }
    // Base is never negative here, so only a positive offset can overflow Sint64; the first test
    // catches that case. The second test rejects positions before the start.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        SDL_SetError("seek outside the stream");
        return -1;
    }
    Sint64 target = base + offset;
    if (!PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target))) {
        set_vfs_error("cannot seek");
        return -1;
    }
    return target;
}

// SDL counts in whole objects; a partial object at the end of the file is
// consumed but not counted, as with the standard stream functions.
size_t SDLCALL rw_read(SDL_RWops *rw, void *ptr, size_t size, size_t maxnum) {
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    // Rejects a null buffer and any size * maxnum product that would overflow size_t, so the byte
    // count handed to PhysicsFS is exact.
    if (!ptr || maxnum > SIZE_MAX / size) {
        SDL_InvalidParamError("ptr");
        return 0;
    }
    PHYSFS_File *file = file_of(rw);
    PHYSFS_sint64 got = PHYSFS_readBytes(file, ptr, static_cast<PHYSFS_uint64>(size * maxnum));
    if (got < 0) {
        set_vfs_error("cannot read");
        return 0;
    }
    // A short read is an error only if the file has not reached its end, and the count is returned
    // either way. For example, size 4, maxnum 3 and 10 bytes left reads 10 bytes with no error and
    // returns 2.
    if (static_cast<size_t>(got) < size * maxnum && !PHYSFS_eof(file)) {
        set_vfs_error("cannot read");
    }
    return static_cast<size_t>(got) / size;
}

size_t SDLCALL rw_write(SDL_RWops *rw, const void *ptr, size_t size, size_t num) {
    if (size == 0 || num == 0) {
        return 0;
    }
    if (!ptr || num > SIZE_MAX / size) {
        SDL_InvalidParamError("ptr");
        return 0;
    }
    PHYSFS_sint64 put = PHYSFS_writeBytes(file_of(rw), ptr, static_cast<PHYSFS_uint64>(size * num));
    if (put < 0) {
        set_vfs_error("cannot write");
        return 0;
    }
    // Any short write sets the error text, since writing has no end-of-file case; the whole
    // objects that were written are still counted.
    if (static_cast<size_t>(put) < size * num) {
        set_vfs_error("cannot write");
    }
    return static_cast<size_t>(put) / size;
}

// SDL_RWclose expects the stream to be gone afterwards whatever happens.
int SDLCALL rw_close(SDL_RWops *rw) {
    int result = 0;
    // A null stream is accepted and reports success.
    if (rw) {
        if (!PHYSFS_close(file_of(rw))) {
            result = set_vfs_error("cannot close");
        }
        SDL_FreeRW(rw);
    }
    return result;
}

enum class Mode { Read, Write, Append };

// Checks the path and PhysicsFS's state before allocating, so those failures have nothing to free;
// after SDL_AllocRW, each failure frees the stream before returning null.
SDL_RWops *open_stream(const char *path, Mode mode) {
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    // PhysicsFS 3.0.2 crashes when used before PHYSFS_init.
    if (!PHYSFS_isInit()) {
        SDL_SetError("cannot open '%s': the virtual file system is not initialised", path);
        return nullptr;
    }
    SDL_RWops *rw = SDL_AllocRW();
    if (!rw) {
        return nullptr;
    }
    PHYSFS_File *file = nullptr;
    switch (mode) {
    case Mode::Read: file = PHYSFS_openRead(path); break;
    case Mode::Write: file = PHYSFS_openWrite(path); break;
    case Mode::Append: file = PHYSFS_openAppend(path); break;
    }
    if (!file) {
        // Builds the same message as set_vfs_error, but with the path in the text. The stream is
        // freed directly because its close callback is not installed yet.
        PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        if (code != PHYSFS_ERR_OK) {
            PHYSFS_setErrorCode(code);
        }
        SDL_SetError("cannot open '%s': %s", path, PHYSFS_getErrorByCode(code));
        SDL_FreeRW(rw);
        return nullptr;
    }
    rw->size = rw_size;
    rw->seek = rw_seek;
    rw->read = rw_read;
    rw->write = rw_write;
    rw->close = rw_close;
    // file_of finds the handle through this type and slot; data2 is cleared.
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = file;
    rw->hidden.unknown.data2 = nullptr;
    return rw;
}

}  // namespace

extern "C" {

SDL_RWops *physfs_rwops_open_read(const char *path) { return open_stream(path, Mode::Read); }

SDL_RWops *physfs_rwops_open_write(const char *path) { return open_stream(path, Mode::Write); }

SDL_RWops *physfs_rwops_open_append(const char *path) { return open_stream(path, Mode::Append); }

}  // extern "C"

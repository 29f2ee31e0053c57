#include "bindings/shared_object.h"

#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "config/log.h"
#include "util/fileutil.h"

struct SharedObject {
    void *handle;
};

namespace {

bool is_directory(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// "dir/file", without doubling a separator the folder already ends with.
char *join(const char *dir, const char *file) {
    const size_t n = SDL_strlen(dir);
    const bool slash = n == 0 || dir[n - 1] == '/';
    return sprintf_alloc("%s%s%s", dir, slash ? "" : "/", file);
}

// Loads the file at a real path; with remove_after the file is unlinked once
// the loader has mapped it (or refused it).
SharedObject *load_shared_object(const char *path, bool remove_after) {
    char *absolute = realpath(path, nullptr);
    if (!absolute) {
        SDL_SetError("Couldn't resolve '%s': %s", path, strerror(errno));
        if (remove_after) {
            unlink(path);
        }
        return nullptr;
    }
    log_info("Engine", "load_shared_object %s", absolute);
    auto *object = static_cast<SharedObject *>(SDL_calloc(1, sizeof(SharedObject)));
    if (object) {
        object->handle = dlopen(absolute, RTLD_NOW | RTLD_LOCAL);
        if (!object->handle) {
            const char *reason = dlerror();
            SDL_SetError("%s", reason ? reason : "the system loader refused it");
            SDL_free(object);
            object = nullptr;
        }
    } else {
        SDL_OutOfMemory();
    }
    if (remove_after) {
        unlink(absolute);
    }
    free(absolute);
    return object;
}

// Where copies are made: the copy folder of the write directory, created as
// needed, or the system's temporary folder when there is no write directory.
char *copy_folder(bool *in_write_dir) {
    const char *write_dir = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
    *in_write_dir = write_dir != nullptr;
    if (write_dir) {
        PHYSFS_mkdir(SHARED_OBJECT_COPY_FOLDER);
        return join(write_dir, SHARED_OBJECT_COPY_FOLDER);
    }
    const char *tmp = SDL_getenv("TMPDIR");
    return SDL_strdup(tmp && *tmp ? tmp : "/tmp");
}

bool write_all(int fd, const char *bytes, int64_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, static_cast<size_t>(SDL_min(length, int64_t{1} << 30)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= n;
    }
    return true;
}

// Copies a file the loader cannot reach (inside an archive) to a real file and
// loads that. The name comes from mkstemps, which creates it exclusively, so
// processes loading the same object at the same moment never share a copy.
SharedObject *load_copy(const char *fname) {
    int64_t length = 0;
    char *bytes = static_cast<char *>(loadfile(fname, &length));
    if (!bytes) {
        const PHYSFS_ErrorCode code = PHYSFS_isInit() ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_NOT_INITIALIZED;
        SDL_SetError("Couldn't read '%s': %s", fname,
                     code != PHYSFS_ERR_OK ? PHYSFS_getErrorByCode(code) : "not found");
        return nullptr;
    }
    bool in_write_dir = false;
    char *folder = copy_folder(&in_write_dir);
    char *path = folder ? sprintf_alloc("%s/obj-%llu-XXXXXX.so", folder, static_cast<unsigned long long>(time(nullptr)))
                        : nullptr;
    SDL_free(folder);
    SharedObject *object = nullptr;
    if (!path) {
        SDL_OutOfMemory();
    } else {
        const int fd = mkstemps(path, 3);
        if (fd < 0) {
            SDL_SetError("Couldn't create a copy of '%s' as '%s': %s", fname, path, strerror(errno));
        } else {
            const bool written = write_all(fd, bytes, length);
            const bool closed = close(fd) == 0;
            if (written && closed) {
                object = load_shared_object(path, true);
            } else {
                SDL_SetError("Couldn't write a copy of '%s' to '%s'", fname, path);
                unlink(path);
            }
        }
    }
    SDL_free(path);
    SDL_free(bytes);
    if (in_write_dir) {
        // Succeeds only once no other copy is left in it.
        PHYSFS_delete(SHARED_OBJECT_COPY_FOLDER);
    }
    return object;
}

// The real path of a file the virtual file system finds in a mounted folder,
// or null when it lies inside an archive (or nowhere).
char *real_path_in_folder(const char *fname) {
    const char *real_dir = PHYSFS_isInit() ? PHYSFS_getRealDir(fname) : nullptr;
    log_info("Engine", "PHYSFS_getRealDir is %s", real_dir ? real_dir : "(null)");
    if (!is_directory(real_dir)) {
        return nullptr;
    }
    // A folder mounted at "some/point/" holds "some/point/x.so" as "x.so".
    const char *relative = fname;
    const char *mount_point = PHYSFS_getMountPoint(real_dir);
    if (mount_point && SDL_strcmp(mount_point, "/") != 0) {
        const size_t n = SDL_strlen(mount_point);
        if (SDL_strncmp(fname, mount_point, n) == 0) {
            relative = fname + n;
        }
    }
    return join(real_dir, relative);
}

}  // namespace

extern "C" {

SharedObject *dlopenfile(const char *name) {
    log_info("Engine", "dlopenfile %s", name ? name : "(null)");
    SharedObject *object = nullptr;
    char *fname = name ? sprintf_alloc("%s.%s", name, "so") : nullptr;
    if (!fname) {
        SDL_SetError(name ? "Out of memory" : "No shared object named");
    } else {
        log_info("Engine", "fname_with_extension %s", fname);
        log_info("Engine", "dlopenfile_internal %s", fname);
        char *in_place = real_path_in_folder(fname);
        object = in_place ? load_shared_object(in_place, false) : load_copy(fname);
        SDL_free(in_place);
    }
    if (!object) {
        // Logging may overwrite SDL's error text, which the caller reads.
        char reason[512];
        SDL_strlcpy(reason, SDL_GetError(), sizeof reason);
        log_info("Engine", "dlopenfile dlopenfile was NULL!");
        log_warn("Engine", "Couldn't load the shared object '%s': %s", fname ? fname : "(null)", reason);
        SDL_SetError("%s", reason);
    }
    SDL_free(fname);
    return object;
}

void *dlsymfile(SharedObject *object, const char *symbol) {
    log_info("Engine", "dlsymfile");
    if (!object) {
        log_info("Engine", "lib was NULL!");
        return nullptr;
    }
    if (!symbol) {
        return nullptr;
    }
    return dlsym(object->handle, symbol);
}

void dlclosefile(SharedObject *object) {
    if (!object) {
        return;
    }
    if (object->handle) {
        dlclose(object->handle);
    }
    SDL_free(object);
}

}  // extern "C"

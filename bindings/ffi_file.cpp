// FFI::File: the runtime library's file access. Reads, listings, stats and
// deletes go through the virtual file system; writes go to real files under
// the game or base folder.
#include <SDL.h>
#include <physfs.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "render/image.h"
#include "util/file_watch.h"
#include "util/fileutil.h"

#include <sys/stat.h>

extern "C" {
// Nonzero lets FFI::File#watch use the system's notifications. Both watch and watched_changes read
// it through cvar_load_i32 on every call, so turning it off at run time makes watch return false
// and watched_changes return an empty Array, while the FileWatch already made stays alive.
int32_t cvar_hotload_file_notifications = 1;
}

namespace {

// Writes bypass the virtual file system, which would otherwise refuse these
// itself, so an absolute path or a ".." segment would reach outside the game's
// folder. Deletes get the same rule so a game sees one policy.
bool path_stays_inside(const char *path) {
    // An empty path passes because the loop never runs. "saves/../x" is refused at its second
    // segment ("..", length 2), while "a..b" (length 4) and "a/" (the empty last segment ends the
    // loop) pass.
    if (path[0] == '/') {
        return false;
    }
    for (const char *segment = path; *segment;) {
        const char *end = SDL_strchr(segment, '/');
        const size_t length = end ? static_cast<size_t>(end - segment) : SDL_strlen(segment);
        if (length == 2 && segment[0] == '.' && segment[1] == '.') {
            return false;
        }
        if (!end) {
            break;
        }
        segment = end + 1;
    }
    return true;
}

// State handed to log_limited for every refusal warning, shared by the write, append and delete
// methods alike.
uint32_t refusal_log_counter = 0;

void log_refusal(const char *method, const char *path) {
    log_limited(&refusal_log_counter, "Engine", LOG_LEVEL_WARN,
                "FFI::File#%s refused '%s': a game's paths stay inside its folder (no leading '/', no '..').",
                method, path);
}

// root chooses base_dir, otherwise game_dir. Before ffi_init has recorded a context this is null,
// so writes answer false and the folder getters answer "".
const char *folder(bool root) {
    const EngineContext *ctx = ffi_engine_context();
    return ctx ? (root ? ctx->base_dir : ctx->game_dir) : nullptr;
}

// "zs" rejects a non-String or a path holding a 0 byte before anything else runs. The data may
// hold any bytes and is passed with its length. The result is false for a refused path or a
// missing context, otherwise whether the write or append reported success.
mrb_value write_file(mrb_state *mrb, const char *method, bool root, bool append) {
    const char *path = nullptr;
    const char *data = nullptr;
    mrb_int length = 0;
    mrb_get_args(mrb, "zs", &path, &data, &length);
    if (!path_stays_inside(path)) {
        log_refusal(method, path);
        return mrb_false_value();
    }
    const char *dir = folder(root);
    if (!dir) {
        return mrb_false_value();
    }
    const int ok = append ? appendfile_write_override(dir, path, data, length)
                          : storefile_write_override(dir, path, data, length);
    return mrb_bool_value(ok != 0);
}

mrb_value file_mtime(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    return mrb_int_value(mrb, static_cast<mrb_int>(lastmodtime(path)));
}

// Notifications of changed source files. Made on first use, by the
// simulation thread, the only one that calls these methods; where the system
// has none, the runtime's checks every 60 frames find changes alone.
FileWatch *file_watch = nullptr;
// Set after the first failed filewatch_new, so creation is tried and logged once; from then on
// watch answers false without trying again.
bool file_watch_failed = false;

// Gives null while the cvar is off, even when a FileWatch exists, so no new paths are added then.
FileWatch *the_file_watch() {
    if (!cvar_load_i32(&cvar_hotload_file_notifications)) {
        return nullptr;
    }
    if (!file_watch && !file_watch_failed) {
        file_watch = filewatch_new();
        if (!file_watch) {
            file_watch_failed = true;
            log_info("Engine", "No file notifications (%s): changed files are found by the checks every 60 frames.",
                     SDL_GetError());
        }
    }
    return file_watch;
}

// The real file behind a virtual path, when it is a plain file in a folder
// (not inside an archive). 1 with the path in out.
int real_file_path(const char *path, char *out, size_t size) {
    // PHYSFS_getRealDir names the search-path entry that holds the path, a folder or an archive.
    // Joining "/games/x" and "app/main.rb" gives "/games/x/app/main.rb". When the entry is an
    // archive, the joined path runs through the archive file itself, so stat fails and the answer
    // is 0.
    const char *dir = PHYSFS_getRealDir(path);
    if (!dir) {
        return 0;
    }
    const size_t dir_len = SDL_strlen(dir);
    const bool slash = dir_len > 0 && dir[dir_len - 1] == '/';
    // A return at or above size means the path was cut, and a cut path would name some other file.
    if (SDL_snprintf(out, size, slash ? "%s%s" : "%s/%s", dir, path) >= static_cast<int>(size)) {
        return 0;
    }
    struct stat st;
    return stat(out, &st) == 0 && S_ISREG(st.st_mode);
}

// watch(path) -> true when changes to the file will be told by watched_changes.
mrb_value file_watch_path(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    FileWatch *watch = the_file_watch();
    char real[4096];
    if (!watch || !real_file_path(path, real, sizeof real)) {
        return mrb_false_value();
    }
    // Checking filewatch_watching first keeps a repeated watch of the same path from adding it
    // twice; either case answers true.
    return mrb_bool_value(filewatch_watching(watch, path, real) || filewatch_add(watch, path, real));
}

// watched_changes -> the watched paths whose files changed since the last call.
mrb_value file_watched_changes(mrb_state *mrb, mrb_value) {
    mrb_value changes = mrb_ary_new(mrb);
    // Never creates the FileWatch; only a watch call does. Changes are drained only when
    // filewatch_poll reports some.
    if (file_watch && cvar_load_i32(&cvar_hotload_file_notifications) && filewatch_poll(file_watch) > 0) {
        while (const char *path = filewatch_next_change(file_watch)) {
            mrb_ary_push(mrb, changes, mrb_str_new_cstr(mrb, path));
        }
    }
    return changes;
}

mrb_value file_path_exists(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(path_exists(path) != 0);
}

mrb_value file_read(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    int64_t length = 0;
    void *bytes = loadfile(path, &length);
    if (!bytes) {
        return mrb_nil_value();
    }
    // loadfile's buffer is not freed here; it is handed with its length to mlk_ruby_str_take.
    return mlk_ruby_str_take(mrb, static_cast<char *>(bytes), static_cast<size_t>(length));
}

mrb_value file_write(mrb_state *mrb, mrb_value) { return write_file(mrb, "write", false, false); }

mrb_value file_append(mrb_state *mrb, mrb_value) { return write_file(mrb, "append", false, true); }

mrb_value file_write_root(mrb_state *mrb, mrb_value) { return write_file(mrb, "write_root", true, false); }

mrb_value file_append_root(mrb_state *mrb, mrb_value) { return write_file(mrb, "append_root", true, true); }

mrb_value dir_string(mrb_state *mrb, bool root) {
    mrb_get_args(mrb, "");
    const char *dir = folder(root);
    return mrb_str_new_cstr(mrb, dir ? dir : "");
}

mrb_value file_get_base_dir(mrb_state *mrb, mrb_value) { return dir_string(mrb, true); }

mrb_value file_get_game_dir(mrb_state *mrb, mrb_value) { return dir_string(mrb, false); }

// The folder of the executable (where the guide, the font and the console's
// pictures are), without its trailing "/"; "" when unknown.
mrb_value file_get_install_dir(mrb_state *mrb, mrb_value) {
    mrb_get_args(mrb, "");
    // PHYSFS_getBaseDir is only asked once the virtual file system is initialised. The loop trims
    // trailing slashes but stops at one character, so "/opt/game/" becomes "/opt/game" and "/"
    // stays "/".
    const char *dir = PHYSFS_isInit() ? PHYSFS_getBaseDir() : nullptr;
    size_t n = dir ? SDL_strlen(dir) : 0;
    while (n > 1 && dir[n - 1] == '/') {
        --n;
    }
    return mrb_str_new(mrb, dir ? dir : "", static_cast<mrb_int>(n));
}

struct ImageArgs {
    const uint8_t *pixels;
    int width;
    int height;
};

mrb_value build_image(mrb_state *mrb, void *userdata) {
    const auto *a = static_cast<const ImageArgs *>(userdata);
    // The product is taken in mrb_int so a large width times height does not overflow int. Each
    // pixel is 4 bytes, packed with the first byte lowest: bytes 0x11 0x22 0x33 0x44 become
    // 0x44332211.
    const mrb_int count = static_cast<mrb_int>(a->width) * a->height;
    mrb_value pixels = mrb_ary_new_capa(mrb, count);
    for (mrb_int i = 0; i < count; ++i) {
        const uint8_t *p = a->pixels + i * 4;
        const uint32_t rgba = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        mrb_ary_push(mrb, pixels, mrb_int_value(mrb, static_cast<mrb_int>(rgba)));
    }
    mrb_value result = mrb_ary_new_capa(mrb, 3);
    mrb_ary_push(mrb, result, pixels);
    mrb_ary_push(mrb, result, mrb_int_value(mrb, a->width));
    mrb_ary_push(mrb, result, mrb_int_value(mrb, a->height));
    return result;
}

mrb_value file_load_image(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    ImageArgs a{nullptr, 0, 0};
    uint8_t *pixels = load_image(path, &a.width, &a.height);
    if (!pixels) {
        return mrb_nil_value();
    }
    a.pixels = pixels;
    mrb_bool failed = FALSE;
    // Runs protected because Ruby allocation may raise. An unprotected raise would skip
    // free_image; instead the pixels are freed first and the exception is raised again afterwards.
    const mrb_value result = mrb_protect_error(mrb, build_image, &a, &failed);
    free_image(pixels);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}

mrb_value build_list(mrb_state *mrb, void *userdata) {
    char **names = static_cast<char **>(userdata);
    mrb_value list = mrb_ary_new(mrb);
    // A null list (failed enumeration) yields an empty Array. Each String is rooted by the list
    // once pushed, so the arena is restored after every name.
    for (char **name = names; name && *name; ++name) {
        const int arena = mrb_gc_arena_save(mrb);
        mrb_ary_push(mrb, list, mrb_str_new_cstr(mrb, *name));
        mrb_gc_arena_restore(mrb, arena);
    }
    return list;
}

mrb_value file_list(mrb_state *mrb, mrb_value) {
    const char *dir = nullptr;
    mrb_get_args(mrb, "z", &dir);
    char **names = PHYSFS_enumerateFiles(dir);
    mrb_bool failed = FALSE;
    // Protected for the same reason as load_image: PHYSFS_freeList must run even when building the
    // Array raises.
    const mrb_value result = mrb_protect_error(mrb, build_list, names, &failed);
    PHYSFS_freeList(names);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}

// Indexed by the virtual file system's error code.
const char *const kErrorNames[] = {
    "PHYSFS_ERR_OK",
    "PHYSFS_ERR_OTHER_ERROR",
    "PHYSFS_ERR_OUT_OF_MEMORY",
    "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED",
    "PHYSFS_ERR_ARGV0_IS_NULL",
    "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF",
    "PHYSFS_ERR_FILES_STILL_OPEN",
    "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED",
    "PHYSFS_ERR_NOT_FOUND",
    "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR",
    "PHYSFS_ERR_OPEN_FOR_READING",
    "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE",
    "PHYSFS_ERR_READ_ONLY",
    "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP",
    "PHYSFS_ERR_IO",
    "PHYSFS_ERR_PERMISSION",
    "PHYSFS_ERR_NO_SPACE",
    "PHYSFS_ERR_BAD_FILENAME",
    "PHYSFS_ERR_BUSY",
    "PHYSFS_ERR_DIR_NOT_EMPTY",
    "PHYSFS_ERR_OS_ERROR",
    "PHYSFS_ERR_DUPLICATE",
    "PHYSFS_ERR_BAD_PASSWORD",
    "PHYSFS_ERR_APP_CALLBACK",
};
// The number of names in the table; codes at or past it count as unknown.
constexpr int kErrorNameCount = static_cast<int>(sizeof kErrorNames / sizeof kErrorNames[0]);

void raise_delete_error(mrb_state *mrb, int code) {
    // Code 0 (no error) and any code outside the table get the generic message. mrb_raisef does
    // not return, so the second raise runs only in those cases.
    if (code >= 1 && code < kErrorNameCount) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s", kErrorNames[code]);
    }
    mrb_raise(mrb, E_RUNTIME_ERROR,
              "Unknown error occurred in delete_file. Please report it to the Marrowlark developers, "
              "with the steps that led to it.");
}

mrb_value file_delete(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    if (!path_stays_inside(path)) {
        log_refusal("delete", path);
        // Refused paths are reported as a bad file name and never reach PHYSFS_delete, because the
        // raise leaves the method.
        raise_delete_error(mrb, PHYSFS_ERR_BAD_FILENAME);
    }
    if (!PHYSFS_delete(path)) {
        raise_delete_error(mrb, PHYSFS_getLastErrorCode());
    }
    return mrb_nil_value();
}

// Any other file type the virtual file system reports becomes :other.
mrb_value file_type_symbol(mrb_state *mrb, PHYSFS_FileType type) {
    switch (type) {
        case PHYSFS_FILETYPE_REGULAR:
            return mrb_symbol_value(mrb_intern_lit(mrb, "regular"));
        case PHYSFS_FILETYPE_DIRECTORY:
            return mrb_symbol_value(mrb_intern_lit(mrb, "directory"));
        case PHYSFS_FILETYPE_SYMLINK:
            return mrb_symbol_value(mrb_intern_lit(mrb, "symlink"));
        default:
            return mrb_symbol_value(mrb_intern_lit(mrb, "other"));
    }
}

void hash_set(mrb_state *mrb, mrb_value hash, const char *key, mrb_value value) {
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_cstr(mrb, key)), value);
}

mrb_value file_stat(mrb_state *mrb, mrb_value) {
    mrb_value path;
    mrb_get_args(mrb, "o", &path);
    ffi_check_string(mrb, path);
    // The Hash holds the caller's very String; the conversion may substitute a copy.
    mrb_value terminated = path;
    const char *text = mrb_string_value_cstr(mrb, &terminated);  // raises on a 0 byte
    PHYSFS_Stat st;
    // A path the virtual file system cannot stat gives nil rather than an exception.
    if (!PHYSFS_stat(text, &st)) {
        return mrb_nil_value();
    }
    mrb_value result = mrb_hash_new(mrb);
    hash_set(mrb, result, "path", path);
    hash_set(mrb, result, "file_size", mrb_int_value(mrb, static_cast<mrb_int>(st.filesize)));
    hash_set(mrb, result, "mod_time", mrb_int_value(mrb, static_cast<mrb_int>(st.modtime)));
    hash_set(mrb, result, "create_time", mrb_int_value(mrb, static_cast<mrb_int>(st.createtime)));
    hash_set(mrb, result, "access_time", mrb_int_value(mrb, static_cast<mrb_int>(st.accesstime)));
    hash_set(mrb, result, "readonly", mrb_bool_value(st.readonly != 0));
    hash_set(mrb, result, "file_type", file_type_symbol(mrb, st.filetype));
    return result;
}

// Every entry becomes an instance method of FFI::File. The Ruby name matches the C function, apart
// from watch, which maps to file_watch_path.
const FfiMethod kFileMethods[] = {
    {"mtime", file_mtime, MRB_ARGS_REQ(1)},
    {"path_exists", file_path_exists, MRB_ARGS_REQ(1)},
    {"read", file_read, MRB_ARGS_REQ(1)},
    {"write", file_write, MRB_ARGS_REQ(2)},
    {"append", file_append, MRB_ARGS_REQ(2)},
    {"write_root", file_write_root, MRB_ARGS_REQ(2)},
    {"append_root", file_append_root, MRB_ARGS_REQ(2)},
    {"get_base_dir", file_get_base_dir, MRB_ARGS_NONE()},
    {"get_game_dir", file_get_game_dir, MRB_ARGS_NONE()},
    {"get_install_dir", file_get_install_dir, MRB_ARGS_NONE()},
    {"load_image", file_load_image, MRB_ARGS_REQ(1)},
    {"list", file_list, MRB_ARGS_REQ(1)},
    {"delete", file_delete, MRB_ARGS_REQ(1)},
    {"stat", file_stat, MRB_ARGS_REQ(1)},
    {"watch", file_watch_path, MRB_ARGS_REQ(1)},
    {"watched_changes", file_watched_changes, MRB_ARGS_NONE()},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

// Called by ffi_init with the FFI::File class.
void ffi_file_define(mrb_state *mrb, RClass *klass) { ffi_define_methods(mrb, klass, kFileMethods, FFI_INSTANCE_METHOD); }

}  // extern "C"

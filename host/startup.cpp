// Process entry, the start-up sequence in its fixed order, its one fatal
// path, the crash handler and shutdown.
#include <execinfo.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/array.h>
#include <physfs.h>

#include "audio/audio.h"
#include "bindings/ffi.h"
#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "host/cmdline.h"
#include "host/controllers.h"
#include "host/engine.h"
#include "host/new_game.h"
#include "host/pacing.h"
#include "host/sim_tick.h"
#include "stream/texture_atlas.h"
#include "net/http.h"
#include "net/httpserver.h"
#include "render/draw.h"
#include "stream/ruby_pack.h"
#include "stream/queue.h"
#include "util/fileutil.h"
#include "util/janitor.h"
#include "util/physfs_rwops.h"
#include "util/stage_clock.h"

extern "C" {
extern const uint8_t main_ruby[];
extern const size_t main_ruby_size;
}

extern "C" {
EngineContext engine_context;
RenderContext *render_context = nullptr;
}

namespace {
// Print the start-up stages on standard error at shutdown (engine.startup_timing).
int32_t cvar_engine_startup_timing = 0;
}

namespace {

const char *physfs_error_text(void) {
    const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "";
}

void *physfs_malloc(PHYSFS_uint64 n) { return n > SIZE_MAX ? nullptr : SDL_malloc(static_cast<size_t>(n)); }
void *physfs_realloc(void *p, PHYSFS_uint64 n) { return n > SIZE_MAX ? nullptr : SDL_realloc(p, static_cast<size_t>(n)); }
void physfs_free(void *p) { SDL_free(p); }

// A mount in front of the search path: later mounts win.
int mount_front(const char *dir) { return PHYSFS_mount(dir, nullptr, 0); }

// Exists, with a modification time: what the marker files are tested with.
int marker_exists(const char *path) {
    PHYSFS_Stat st;
    return PHYSFS_stat(path, &st) && st.modtime > 0;
}

void set_locked_bool(const char *name) {
    cvar_unlock(name);
    cvar_set(name, "1");
    cvar_lock(name);
}

const char *yes_no(int v) { return v ? "yes" : "no"; }

// Storage of the check-run cvars; the runtime reads them by name.
int32_t cvar_check_frames = 0;
char *cvar_check_screenshot_frames = nullptr;

// Metadata cvars: storage, name, default... are owned by the metadata module;
// start-up registers them through it, which locks each one.
void register_builtin_cvars(void) {
    if (!register_renderer_cvars()) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!register_metadata_cvars()) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!httpserver_register_cvars()) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!cvar_register_bool("hotload.file_notifications",
                            "Learn of saved source files from the system's file notifications, as they happen "
                            "(the checks every 60 frames go on either way)",
                            &cvar_hotload_file_notifications, 1)) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    // A check run's plan (--frames, --screenshot), read by the runtime.
    if (!cvar_register_int("check.frames", "End the run after this many simulated frames (0: run until quit)",
                           &cvar_check_frames, 0) ||
        !cvar_register_string("check.screenshot_frames",
                              "The frames whose screenshots the command line asked for, e.g. 60,120",
                              &cvar_check_screenshot_frames, "")) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!cvar_register_int("controller.config_ui",
                           "Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, -1==for no joysticks",
                           &engine_context.controller_config_ui, 0)) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
    if (!cvar_register_bool("engine.startup_timing",
                            "At exit, print on standard error how long each start-up stage took "
                            "(milliseconds since the program began)",
                            &cvar_engine_startup_timing, 0)) {
        startup_fail("Failed to register engine cvars: %s", SDL_GetError());
    }
}

void load_controller_mappings(void) {
    static const char *const files[] = {
        "metadata/engine_controller_mappings.txt",
        "metadata/game_controller_mappings.txt",
        "user_controller_mappings.txt",
    };
    for (const char *path : files) {
        if (SDL_RWops *rw = physfs_rwops_open_read(path)) {
            SDL_GameControllerAddMappingsFromRW(rw, 1);
        }
    }
    SDL_SetHint(SDL_HINT_ACCELEROMETER_AS_JOYSTICK, "0");
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The preference directory is named after the game's title; a "/" in the
// title must not turn into nested folders.
char *application_name(const char *title) {
    char *name = SDL_strdup(title ? title : "");
    if (name) {
        for (char *p = name; *p; ++p) {
            if (*p == '/') {
                *p = '_';
            }
        }
    }
    return name;
}

struct LoadArgs {
    const uint8_t *image;
    size_t size;
};

mrb_value load_image(mrb_state *mrb, void *ud) {
    auto *a = static_cast<LoadArgs *>(ud);
    return mrb_load_irep_buf(mrb, a->image, a->size);
}

mrb_value runtime_atlas_hash(mrb_state *mrb, void *) {
    mrb_value source = mrb_hash_new(mrb);
    if (cvar_game_metadata_hd) {
        mrb_value dir = mrb_str_new_cstr(mrb, cvar_game_metadata_sprites_directory ? cvar_game_metadata_sprites_directory : "");
        source = mrb_funcall_argv(mrb, engine_context.runtime, mrb_intern_lit(mrb, "get_texture_atlas"), 1, &dir);
    }
    return mrb_funcall_argv(mrb, source, mrb_intern_lit(mrb, "to_a"), 0, nullptr);
}

// Reads one variant of an atlas entry; a missing or mistyped field leaves the variant empty.
void read_variant(mrb_state *mrb, mrb_value value, const char *path_key, const char *scale_key, TextureAtlasVariant *out) {
    out->path = nullptr;
    out->scale_enum = 0;
    if (!mrb_hash_p(value)) {
        return;
    }
    mrb_value path = mrb_hash_fetch(mrb, value, mrb_symbol_value(mrb_intern_cstr(mrb, path_key)), mrb_nil_value());
    mrb_value scale = mrb_hash_fetch(mrb, value, mrb_symbol_value(mrb_intern_cstr(mrb, scale_key)), mrb_nil_value());
    if (mrb_string_p(path)) {
        out->path = mrb_string_cstr(mrb, path);
    }
    if (mrb_integer_p(scale)) {
        out->scale_enum = mrb_integer(scale);
    }
}

mrb_value fill_atlas_map(mrb_state *mrb, void *ud) {
    mrb_value pairs = *static_cast<mrb_value *>(ud);
    static const char *const tiers[TEXTURE_ATLAS_TIERS] = {"100", "125", "150", "200", "250", "300", "400"};
    for (mrb_int i = 0; i < RARRAY_LEN(pairs); ++i) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value pair = mrb_ary_entry(pairs, i);
        if (mrb_array_p(pair) && RARRAY_LEN(pair) >= 2 && mrb_string_p(mrb_ary_entry(pair, 0))) {
            mrb_value key = mrb_ary_entry(pair, 0);
            mrb_value value = mrb_ary_entry(pair, 1);
            TextureAtlasValue v;
            v.found = 1;
            for (int t = 0; t < TEXTURE_ATLAS_TIERS; ++t) {
                char path_key[32];
                char scale_key[48];
                SDL_snprintf(path_key, sizeof path_key, "texture_%s", tiers[t]);
                SDL_snprintf(scale_key, sizeof scale_key, "texture_%s_scale_enum", tiers[t]);
                read_variant(mrb, value, path_key, scale_key, &v.variants[t]);
            }
            texture_atlas_map_put(mrb_string_cstr(mrb, key), &v);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

void build_texture_atlas_map(EngineContext *ctx) {
    texture_atlas_map_clear();
    mrb_state *mrb = ctx->mrb;
    int ai = mrb_gc_arena_save(mrb);
    int raised = 0;
    mrb_value pairs = mlk_ruby_protect(mrb, runtime_atlas_hash, nullptr, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(mrb, pairs);
        log_error("Engine", "Couldn't read the texture atlases: %s", text ? text : "");
        SDL_free(text);
    } else if (mrb_array_p(pairs)) {
        mrb_value exc = mlk_ruby_protect(mrb, fill_atlas_map, &pairs, &raised);
        if (raised) {
            char *text = mlk_ruby_inspect(mrb, exc);
            log_error("Engine", "Couldn't read the texture atlases: %s", text ? text : "");
            SDL_free(text);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

// What the start-up thread does while the main thread makes the window.
struct BootArgs {
    EngineContext *ctx;
    int argc;
    char **argv;
    int interpreter_ok;
    int audio_ok;
    char error[256];  // the interpreter's failure (SDL's error text is per thread)
};

int boot_interpreter_and_audio(void *userdata) {
    auto *b = static_cast<BootArgs *>(userdata);
    b->interpreter_ok = engine_boot_interpreter(b->ctx, b->argc, b->argv);
    if (!b->interpreter_ok) {
        SDL_strlcpy(b->error, SDL_GetError(), sizeof b->error);
        return 0;
    }
    b->audio_ok = audio_init();
    stage_clock_mark("audio");
    return 0;
}

}  // namespace

extern "C" {

void crash_signal_handler(int signo) {
    void *frames[10];
    int n = backtrace(frames, 10);
    char head[64];
    int len = snprintf(head, sizeof head, "Error: signal %d:\n", signo);
    if (len > 0) {
        ssize_t w = write(STDERR_FILENO, head, static_cast<size_t>(len));
        (void)w;
    }
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    _exit(1);
}

void startup_fail(const char *fmt, ...) {
    log_emergency_quit();
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
    PHYSFS_deinit();
    SDL_Quit();
    exit(1);
}

int engine_boot_interpreter(EngineContext *ctx, int argc, char **argv) {
    // The interpreter, with the compiled-in gems.
    ctx->mrb = mrb_open();
    if (!ctx->mrb) {
        SDL_SetError("Couldn't create the Ruby interpreter");
        return 0;
    }
    stage_clock_mark("mrb_open");
    mrb_state *mrb = ctx->mrb;
    // The runtime library. A failure here shows in the constant look-ups that follow.
    LoadArgs a{main_ruby, main_ruby_size};
    int raised = 0;
    mrb_value exc = mlk_ruby_protect(mrb, load_image, &a, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(mrb, exc);
        log_error("Engine", "The runtime library raised while loading: %s", text ? text : "");
        SDL_free(text);
    }
    stage_clock_mark("runtime_library");
    if (!game_pre_init(ctx, argc, argv)) {
        return 0;
    }
    threadstream_ruby_init(ctx->mrb);
    simulation_tick_init(ctx->mrb);
    stage_clock_mark("interpreter_ready");
    return 1;
}

int engine_boot_runtime(EngineContext *ctx, RenderContext *rc, int argc, char **argv) {
    mrb_state *mrb = ctx->mrb;
    // A missing or broken runtime library ends here, with a message.
    if (!mlk_ruby_lookup_constant(mrb, mrb_obj_value(mrb->object_class), "VEX", 0, &ctx->vex_module) ||
        !mlk_ruby_lookup_constant(mrb, ctx->vex_module, "OpenEntity", 1, &ctx->open_entity_class)) {
        SDL_SetError("The engine runtime library is missing or broken: %s", SDL_GetError());
        return 0;
    }
    static const FfiHostServices host_services = {
        controllers_close_raw_joystick,
        controllers_convert_raw_joystick,
        controllers_add_mapping,
    };
    ffi_set_host_services(&host_services);
    if (!ffi_init(ctx, rc)) {
        SDL_SetError("Couldn't register the engine's Ruby classes: %s", SDL_GetError());
        return 0;
    }
    stage_clock_mark("ffi");
    draw_init(rc, ctx->game_dir);
    // Draw calls made while the runtime object is built land in the first scene.
    if (!renderstream_begin_scene()) {
        SDL_SetError("Out of memory!");
        return 0;
    }
    const int w = rc ? rc->sizes.logical_w : 1280;
    const int h = rc ? rc->sizes.logical_h : 720;
    const int landscape = rc ? rc->landscape : 1;
    if (!game_init(ctx, argc, argv, w, h, landscape)) {
        SDL_SetError("The engine runtime library is missing or broken: %s", SDL_GetError());
        return 0;
    }
    stage_clock_mark("game_init");
    mlk_ruby_eval(mrb, "def tick args; end;");
    build_texture_atlas_map(ctx);
    return 1;
}

void engine_startup(int argc, char **argv) {
    EngineContext *ctx = &engine_context;
    ctx->runtime = mrb_nil_value();
    ctx->ffi_draw = mrb_nil_value();

    // Nothing is current yet; the simulation waits for its first render iteration.
    current_scene_stream = nullptr;
    SDL_AtomicSet(&atomic_draw_occurred, 0);
    SDL_AtomicSet(&atomic_is_first_simulation_iteration, 1);

    // SDL core and logging, so every failure from here on is reported.
    if (SDL_Init(0) == -1) {
        startup_fail("SDL_Init(0) failed: %s", SDL_GetError());
    }
    if (!log_init()) {
        startup_fail("Failed to initialize logging: %s", SDL_GetError());
    }
    stage_clock_mark("sdl_core");

    // The built-in cvars, before anything that reads them.
    cvar_init();
    register_builtin_cvars();

    // The command line.
    CommandLine cmd;
    cmdline_parse(argc, argv, &cmd);
    if (cmd.action != CMDLINE_RUN) {
        // Answered before any window or file is opened.
        SDL_Quit();
        if (cmd.action == CMDLINE_UNKNOWN_SWITCH) {
            fprintf(stderr, "marrowlark: unknown switch '%s'\n\n%s", cmd.unknown, cmdline_usage());
            exit(2);
        }
        if (cmd.action == CMDLINE_BAD_VALUE) {
            fprintf(stderr, "marrowlark: %s\n\n%s", cmd.problem, cmdline_usage());
            cmdline_free(&cmd);
            exit(2);
        }
        if (cmd.action == CMDLINE_NEW) {
            cmdline_free(&cmd);
            exit(new_game_write(cmd.new_game, argc > 0 ? argv[0] : nullptr, stdout, stderr));
        }
        fputs(cmd.action == CMDLINE_HELP ? cmdline_usage() : cmdline_version(), stdout);
        if (cmd.action == CMDLINE_VERSION) {
            fputc('\n', stdout);
        }
        fflush(stdout);
        exit(0);
    }
    if (cmd.fatal) {
        startup_fail("%s", cmd.fatal);
    }
    simulation_unpaced = cmd.unpaced;

    // Video, the stream pool.
    SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");
    if (SDL_Init(SDL_INIT_VIDEO) == -1) {
        startup_fail("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    }
    if (!threadstream_init()) {
        startup_fail("Thread initialization failed");
    }
    stage_clock_mark("sdl_video");

    // Background workers.
    if (!janitor_init()) {
        startup_fail("Couldn't initialize janitor: %s", SDL_GetError());
    }
    stage_clock_mark("janitor");

    // The virtual file system: the executable, the installation folder, the game folder.
    static const PHYSFS_Allocator allocator = {nullptr, nullptr, physfs_malloc, physfs_realloc, physfs_free};
    if (!PHYSFS_setAllocator(&allocator)) {
        startup_fail("PHYSFS_setAllocator failed: %s", physfs_error_text());
    }
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr)) {
        startup_fail("PHYSFS_init failed: %s", physfs_error_text());
    }
    if (argc > 0 && argv[0]) {
        mount_front(argv[0]);
    }
    char *sdl_base = SDL_GetBasePath();
    if (!sdl_base) {
        startup_fail("Couldn't find installation directory: %s", SDL_GetError());
    }
    // The installation path without its trailing "/", so derived paths read cleanly.
    char *install_dir = SDL_strdup(sdl_base);
    SDL_free(sdl_base);
    if (!install_dir) {
        startup_fail("Out of memory!");
    }
    for (size_t n = SDL_strlen(install_dir); n > 1 && install_dir[n - 1] == '/'; --n) {
        install_dir[n - 1] = '\0';
    }
    if (!mount_front(install_dir)) {
        startup_fail("Couldn't mount installation directory: %s", physfs_error_text());
    }
    char *generated_game_dir = nullptr;
    const char *mounted_game_dir = nullptr;
    bool game_is_archive = false;
    if (cmd.game_dir) {
        if (!mount_front(cmd.game_dir)) {
            startup_fail("Couldn't mount '%s' directory: %s", cmd.game_dir, physfs_error_text());
        }
        mounted_game_dir = cmd.game_dir;
    } else if (!PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        generated_game_dir = sprintf_alloc("%s/mygame", install_dir);
        if (!generated_game_dir) {
            startup_fail("Out of memory!");
        }
        if (!mount_front(generated_game_dir)) {
            startup_fail("Couldn't mount '%s' directory: %s", generated_game_dir, physfs_error_text());
        }
        mounted_game_dir = generated_game_dir;
    } else if (!PHYSFS_exists("app") && PHYSFS_exists("game.zip")) {
        // A shipped game: the game folder packed beside the executable.
        generated_game_dir = sprintf_alloc("%s/game.zip", install_dir);
        if (!generated_game_dir) {
            startup_fail("Out of memory!");
        }
        if (!mount_front(generated_game_dir)) {
            startup_fail("Couldn't mount '%s' archive: %s", generated_game_dir, physfs_error_text());
        }
        mounted_game_dir = generated_game_dir;
        game_is_archive = true;
    }

    // The game's metadata and the production and remote hot-load markers.
    load_metadata("metadata/game_metadata.txt");
    if (cmd.production || marker_exists("metadata/MARROWLARK_PRODUCTION_BUILD")) {
        set_locked_bool("game_metadata.deployment");
    }
    if (marker_exists("metadata/MARROWLARK_REMOTE_HOTLOAD")) {
        set_locked_bool("game_metadata.remote_hotload");
    }

    // What the game is, in the log.
    log_info("Engine", "Game Dir: %s", mounted_game_dir);
    log_info("Engine", "Game ID: %s", cvar_game_metadata_gameid);
    log_info("Engine", "Game Title: %s", cvar_game_metadata_gametitle);
    log_info("Engine", "Game Version: %s", cvar_game_metadata_version);
    log_info("Engine", "Game Package ID: %s", cvar_game_metadata_packageid);
    log_info("Engine", "Game Developer ID: %s", cvar_game_metadata_devid);
    log_info("Engine", "Game Developer Title: %s", cvar_game_metadata_devtitle);
    log_info("Engine", "Production Build: %s", yes_no(cvar_game_metadata_deployment));
    log_info("Engine", "Remote Hotload: %s", yes_no(cvar_game_metadata_remote_hotload));

    // The game's own cvars. The player's file is read once the write
    // directory is mounted (below), so that in a production build the copy in
    // the preference directory is the one found.
    load_cvars_from_file("metadata/cvars.txt");

    // The write directory, and the player's cvars kept in it.
    char *write_dir = nullptr;
    if (cvar_game_metadata_deployment) {
        char *app = application_name(cvar_game_metadata_gametitle);
        const char *pref = app ? PHYSFS_getPrefDir(cvar_game_metadata_devtitle ? cvar_game_metadata_devtitle : "", app) : nullptr;
        SDL_free(app);
        if (!pref) {
            startup_fail("Couldn't mount write directory: %s", physfs_error_text());
        }
        write_dir = SDL_strdup(pref);
    } else {
        // During development a game keeps its logs, exports and backups in its
        // own folder, beside what it writes itself (an archive's, beside it): two
        // games never share them, whatever their ids.
        write_dir = SDL_strdup(mounted_game_dir && !game_is_archive ? mounted_game_dir : install_dir);
    }
    if (!write_dir) {
        startup_fail("Out of memory!");
    }
    if (!PHYSFS_setWriteDir(write_dir)) {
        startup_fail("Couldn't set write directory: %s", physfs_error_text());
    }
    const bool already_mounted =
        SDL_strcmp(write_dir, install_dir) == 0 || (mounted_game_dir && SDL_strcmp(write_dir, mounted_game_dir) == 0);
    if (!already_mounted && !mount_front(write_dir)) {
        startup_fail("Couldn't mount write directory: %s", physfs_error_text());
    }
    PHYSFS_mkdir("logs");
    load_cvars_from_file("user_cvars.txt");

    // The log file, now that there is somewhere to write it.
    if (!log_ready()) {
        startup_fail("Logging startup failed: %s", SDL_GetError());
    }
    stage_clock_mark("files_and_log");

    // Controller mappings.
    load_controller_mappings();
    stage_clock_mark("controllers");

    // The directories the runtime sees.
    if (cvar_game_metadata_deployment) {
        ctx->game_dir = SDL_strdup(write_dir);
        ctx->base_dir = SDL_strdup(write_dir);
    } else if (cmd.game_dir) {
        ctx->game_dir = SDL_strdup(cmd.game_dir);
        ctx->base_dir = SDL_strdup(write_dir);
    } else if (game_is_archive) {
        // An archive without the production marker: its files are written beside it.
        ctx->game_dir = SDL_strdup(install_dir);
        ctx->base_dir = SDL_strdup(write_dir);
    } else {
        ctx->game_dir = sprintf_alloc("%s/mygame", install_dir);
        ctx->base_dir = SDL_strdup(write_dir);
    }
    if (!ctx->game_dir || !ctx->base_dir) {
        startup_fail("Out of memory!");
    }
    // Where the files the engine writes end up, one line per place.
    log_info("Engine", "Game files (write_file, screenshots) go to: %s", ctx->game_dir);
    log_info("Engine", "Logs and exported state go to: %s%slogs", write_dir,
             write_dir[0] && write_dir[SDL_strlen(write_dir) - 1] == '/' ? "" : "/");
    SDL_free(write_dir);

    // The interpreter with the runtime library, then sound, on a thread of
    // their own while this thread makes the window and renderer: the three
    // are independent, and the renderer is most of start-up.
    BootArgs boot{ctx, argc, argv, 0, 0, {0}};
    SDL_Thread *booter = SDL_CreateThread(boot_interpreter_and_audio, "start-up", &boot);
    render_context = render_context_new();
    char render_error[256];
    SDL_strlcpy(render_error, render_context ? "" : SDL_GetError(), sizeof render_error);
    stage_clock_mark("window_and_renderer");
    if (booter) {
        SDL_WaitThread(booter, nullptr);
    } else {
        boot_interpreter_and_audio(&boot);
    }
    if (!boot.interpreter_ok) {
        startup_fail("%s", boot.error);
    }
    if (!render_context) {
        startup_fail("Couldn't create render context: %s", render_error);
    }
    if (!boot.audio_ok) {
        startup_fail("Couldn't initialize audio");
    }

    // The native classes, the first scene and the runtime object.
    if (!engine_boot_runtime(ctx, render_context, argc, argv)) {
        startup_fail("%s", SDL_GetError());
    }

    // Screenshots the command line asked for.
    if (!draw_set_command_line_screenshots(render_context, cmd.screenshot_paths, cmd.screenshot_count)) {
        startup_fail("Out of memory!");
    }
    cmdline_free(&cmd);

    // The first scene goes to the render thread.
    renderstream_end_scene(render_context->scene_queue, 0);

    // Start-up's own leftovers.
    SDL_free(install_dir);
    SDL_free(generated_game_dir);
    log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
    stage_clock_mark("startup_done");
}

void engine_shutdown(void) {
    EngineContext *ctx = &engine_context;
    stage_clock_mark("shutdown");
    const int print_timing = cvar_engine_startup_timing;
    http_quit();
    if (ctx->mrb && !mrb_nil_p(ctx->runtime)) {
        mlk_ruby_call(ctx->mrb, ctx->runtime, "quit!", 0, nullptr, nullptr);
    }
    stage_clock_mark("runtime_quit");
    audio_quit();
    stage_clock_mark("audio_quit");
    ffi_forget_render_context();
    render_context_delete(render_context);
    render_context = nullptr;
    stage_clock_mark("window_closed");
    httpserver_quit();
    controllers_quit(ctx);
    simulation_view_reset(&simulation_view);
    janitor_quit();
    stage_clock_mark("janitor_quit");
    threadstream_quit();
    texture_atlas_map_clear();
    cvar_quit();
    log_quit();
    SDL_Quit();
    PHYSFS_deinit();
    if (print_timing) {
        stage_clock_mark("shutdown_done");
        char line[2048];
        stage_clock_format(line, sizeof line);
        fprintf(stderr, "startup-timing: %s\n", line);
    }
}

int engine_main(int argc, char **argv) {
    stage_clock_start();
    signal(SIGSEGV, crash_signal_handler);
    engine_startup(argc, argv);
    run_render_loop();
    return 0;
}

}  // extern "C"

// The engine's spine: the process-wide EngineContext, start-up in its fixed
// order with its one fatal path, shutdown, and the exported game_* entry
// points through which the engine drives the runtime object.
#ifndef MLK_HOST_ENGINE_H
#define MLK_HOST_ENGINE_H

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

#include "host/pacing.h"
#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENGINE_PLAYERS 4
#define ENGINE_VIRTUAL_BUTTONS 30
#define ENGINE_ARGV_BUFFER 255
#define ENGINE_ARGV_LIMIT 253

// Names of the runtime methods and Ruby globals the engine uses, interned once
// per interpreter (game_intern_names), so that no call interns or formats one:
// interning a new name allocates, and may raise.
typedef struct EngineNames {
    mrb_sym controller_connected[ENGINE_PLAYERS];     // controller_one_connected, ...
    mrb_sym controller_disconnected[ENGINE_PLAYERS];  // controller_one_disconnected, ...
    mrb_sym controller_key_down, controller_key_held, controller_key_up;
    mrb_sym rawjoystick_connected;
    mrb_sym cvars;       // $cvars
    mrb_sym cvar_class;  // VEXCvar
    mrb_sym new_object;  // new
    mrb_sym ffi_draw;
    mrb_sym landscape, portrait;
} EngineNames;

typedef struct EngineContext {
    int32_t controller_keys[ENGINE_PLAYERS][ENGINE_VIRTUAL_BUTTONS];  // 0 idle, 1 down, 2 held, 3 released
    int32_t analog_axes[ENGINE_PLAYERS][4];
    mrb_state *mrb;
    mrb_value runtime;
    mrb_value ffi_module, ffi_file_class, ffi_misc_class, ffi_mrb_class;
    mrb_value ffi_draw_class;
    mrb_value ffi_draw;
    mrb_value hash_class;
    mrb_value vex_module;
    mrb_value open_entity_class, strict_entity_class;
    mrb_value vec2_class, mat2_class, vec3_class, mat3_class, vec4_class, mat4_class;
    mrb_value value_type_module, struct_class, enumerable_module, array_class;
    mrb_value argv_string;
    mrb_value binary_path;
    char *game_dir;
    char *base_dir;
    int32_t production;
    SDL_GameController *controllers[ENGINE_PLAYERS];
    int32_t controller_config_ui;
    int32_t window_quit;
    SDL_atomic_t stop_simulation;
    FpsCounter sim_fps_counter;
    mrb_sym sdl_tick_sym;   // __sdl_tick__, interned once
    EngineNames names;
} EngineContext;

extern EngineContext engine_context;
extern RenderContext *render_context;

// Installs the crash handler, starts the engine and renders until the game ends. Never returns.
int engine_main(int argc, char **argv);
// The start-up sequence; returns only on success.
void engine_startup(int argc, char **argv);
// Start-up's Ruby half, for tools and tests that boot a runtime themselves:
// the interpreter and the runtime library image, then game_pre_init.
// 0 with SDL's error text set.
int engine_boot_interpreter(EngineContext *ctx, int argc, char **argv);
// The constant look-ups, the bindings and the Draw class, the first scene
// (left current for the caller to hand over), the runtime object, the
// default tick and the texture atlas map. rc may be null (no renderer).
// 0 with SDL's error text set.
int engine_boot_runtime(EngineContext *ctx, RenderContext *rc, int argc, char **argv);
// Logs what is pending, reports the message on standard error and in a message box, exits with status 1.
void startup_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
// Shuts the engine down in order; the interpreter is left open.
void engine_shutdown(void);
// SIGSEGV handler: prints a backtrace to standard error and exits with status 1.
void crash_signal_handler(int signo);

// Interns the engine's names (game_intern_names), clears the controller
// buttons, builds argv_string and binary_path. 0 with SDL's error text set
// when the interpreter runs out of memory.
int game_pre_init(EngineContext *ctx, int argc, char **argv);
// Interns __sdl_tick__ and ctx->names for ctx->mrb; 0 with SDL's error text
// set when the interpreter runs out of memory.
int game_intern_names(EngineContext *ctx);
// Looks up the runtime library's classes, builds the runtime object and mirrors the
// cvars into $cvars. 0 (SDL error set) when the runtime library is missing or broken;
// exits with status 255 when building the runtime object raised.
int game_init(EngineContext *ctx, int argc, char **argv, int logical_width, int logical_height, int landscape);
// Calls __sdl_tick__ on the runtime with SDL_GetTicks(); returns the call's result.
mrb_value game_tick(EngineContext *ctx);

// Joins the command line into the fixed argv buffer (ENGINE_ARGV_BUFFER bytes,
// zero-padded), warning about and skipping arguments that do not fit.
void game_join_argv(int argc, char **argv, char out[ENGINE_ARGV_BUFFER]);

#ifdef __cplusplus
}
#endif

#endif

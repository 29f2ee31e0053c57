// The engine's spine: the process-wide EngineContext, start-up in its fixed
// order with its one fatal path, shutdown, and the exported game_* entry
// points through which the engine drives the runtime object.
#ifndef MLK_HOST_ENGINE_H
#define MLK_HOST_ENGINE_H

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

#include "bindings/engine_context.h"
#include "host/pacing.h"
#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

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

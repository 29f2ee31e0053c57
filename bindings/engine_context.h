// The one process-wide record that ties Ruby to the engine: the interpreter,
// the runtime object, the handles of the native and runtime-library classes,
// the command line as Ruby sees it, the game's folders, the production flag,
// the controller slots and the simulation thread's own flags. The bindings
// are the lowest layer that reads it; the engine host fills it at start-up.
#ifndef MLK_BINDINGS_ENGINE_CONTEXT_H
#define MLK_BINDINGS_ENGINE_CONTEXT_H

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

#include "util/fps_counter.h"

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
    mrb_value ffi_module;
    mrb_value ffi_draw;       // the runtime's FFI::Draw object
    mrb_value vex_module;
    mrb_value open_entity_class, strict_entity_class;
    mrb_value value_type_module, struct_class, enumerable_module;
    mrb_value matrix_classes[6];  // Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 (nil where the library has none)
    mrb_value argv_string;
    mrb_value binary_path;
    char *game_dir;
    char *base_dir;
    int32_t production;
    SDL_GameController *controllers[ENGINE_PLAYERS];
    int32_t controller_config_ui;
    int32_t window_quit;
    int32_t exit_status;   // what the process ends with, from the runtime's exit_status when it quits
    SDL_atomic_t stop_simulation;
    FpsCounter sim_fps_counter;
    mrb_sym sdl_tick_sym;   // __sdl_tick__, interned once
    EngineNames names;
} EngineContext;

extern EngineContext engine_context;

#ifdef __cplusplus
}
#endif

#endif

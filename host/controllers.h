// Game controllers and raw joysticks: slots for players 1-4, the 30 virtual
// buttons per player with their pressed / held / released states, the raw
// stick values, and the joysticks without a mapping that the configuration
// screen may turn into controllers. Everything here runs on the simulation
// thread, except controllers_quit at shutdown.
#ifndef MLK_HOST_CONTROLLERS_H
#define MLK_HOST_CONTROLLERS_H

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct EngineContext;
struct EngineNames;

// Virtual button indices as the runtime library names them.
enum {
    CONTROLLER_BUTTON_UP = 1,
    CONTROLLER_BUTTON_DOWN = 2,
    CONTROLLER_BUTTON_LEFT = 3,
    CONTROLLER_BUTTON_RIGHT = 4,
    CONTROLLER_BUTTON_START = 13,
    CONTROLLER_BUTTON_B = 14,
    CONTROLLER_BUTTON_A = 15,
    CONTROLLER_BUTTON_X = 16,
    CONTROLLER_BUTTON_Y = 17,
    CONTROLLER_BUTTON_L1 = 18,
    CONTROLLER_BUTTON_R1 = 19,
    CONTROLLER_BUTTON_L3 = 20,
    CONTROLLER_BUTTON_R3 = 21,
    CONTROLLER_BUTTON_L2 = 22,
    CONTROLLER_BUTTON_R2 = 23,
    CONTROLLER_BUTTON_DIRECTIONAL_UP = 24,
    CONTROLLER_BUTTON_DIRECTIONAL_DOWN = 25,
    CONTROLLER_BUTTON_DIRECTIONAL_LEFT = 26,
    CONTROLLER_BUTTON_DIRECTIONAL_RIGHT = 27,
    CONTROLLER_BUTTON_SELECT = 28,
    CONTROLLER_BUTTON_HOME = 29,
};

// Button state codes kept per player and index.
enum {
    CONTROLLER_STATE_IDLE = 0,
    CONTROLLER_STATE_DOWN = 1,
    CONTROLLER_STATE_HELD = 2,
    CONTROLLER_STATE_RELEASED = 3,
};

// Opens a device as a game controller and gives it the first free player slot
// (engine_context); 0 with SDL's error text set when it cannot be opened or no slot is free.
int open_game_controller(int device_index);

// Interns the names of the runtime methods controller events call into names.
// May raise (out of memory): call it protected, once per interpreter.
void controllers_intern_names(mrb_state *mrb, struct EngineNames *names);
// Reports the virtual button states of players 1-4 to the runtime and advances them.
void controllers_report_buttons(struct EngineContext *ctx);
// Handles joystick and controller device events (admission, assignment, removal).
void controllers_handle_device_event(struct EngineContext *ctx, const SDL_Event *event);
// Polls players 1-4: stores their raw stick values and updates the virtual buttons.
void controllers_poll(struct EngineContext *ctx);

// Reads one controller into the four raw stick values and 30 pressed flags (all 0 for null).
void controllers_read(SDL_GameController *controller, int32_t axes[4], uint8_t pressed[30]);
// One poll's transition of a player's 30 states from the pressed flags.
void controllers_update_states(int32_t states[30], const uint8_t pressed[30]);

// Closes the raw joystick the engine opened under that instance id; 0 with SDL's error text set when there is none.
int controllers_close_raw_joystick(SDL_JoystickID id);
// Closes the raw joystick and opens its device as a game controller when SDL now
// recognises it; 0 with SDL's error text set for an unknown id or a device that is no controller.
int controllers_convert_raw_joystick(SDL_JoystickID id);
// Adds a mapping line to SDL's database and appends it to
// "user_controller_mappings.txt" in base_dir; 0 with SDL's error text set on failure.
int controllers_add_mapping(const char *base_dir, const char *mapping);
// Closes every controller in a slot and every raw joystick (shutdown).
void controllers_quit(struct EngineContext *ctx);

#ifdef __cplusplus
}
#endif

#endif

// Game controllers and raw joysticks: slots for players 1-4, the virtual
// button states, and what the simulation tick reports of them.
#ifndef MLK_HOST_CONTROLLERS_H
#define MLK_HOST_CONTROLLERS_H

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

struct EngineContext;

// Reports the virtual button states of players 1-4 to the runtime.
void controllers_report_buttons(struct EngineContext *ctx);
// Handles joystick and controller device events (admission, assignment, removal).
void controllers_handle_device_event(struct EngineContext *ctx, const SDL_Event *event);
// Polls players 1-4 and updates the virtual buttons and analog axes.
void controllers_poll(struct EngineContext *ctx);

#ifdef __cplusplus
}
#endif

#endif

#include "host/controllers.h"

// Controllers arrive with the input work; until then no player has one and
// every analog axis reads 0.

extern "C" {

void controllers_report_buttons(struct EngineContext *) {}

void controllers_handle_device_event(struct EngineContext *, const SDL_Event *) {}

void controllers_poll(struct EngineContext *) {}

}  // extern "C"

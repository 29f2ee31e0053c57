/*
 * Defines the flags shared with the simulation thread and sets the sleep and wake pair from
 * lifecycle events; each event raises one and clears the other, so only the latest transition
 * stands.
 */
#include "render/thread_flags.h"

extern "C" {

SDL_atomic_t atomic_draw_occurred;
SDL_atomic_t atomic_is_first_simulation_iteration;
SDL_atomic_t atomic_resize_occurred;
SDL_atomic_t sleep_occurred_flag;
SDL_atomic_t wake_occurred_flag;

void render_handle_app_event(const SDL_Event *e) {
    switch (e->type) {
    case SDL_APP_WILLENTERBACKGROUND:
        SDL_AtomicSet(&sleep_occurred_flag, 1);
        SDL_AtomicSet(&wake_occurred_flag, 0);
        break;
    case SDL_APP_DIDENTERFOREGROUND:
        SDL_AtomicSet(&sleep_occurred_flag, 0);
        SDL_AtomicSet(&wake_occurred_flag, 1);
        break;
    default:
        break;
    }
}

}  // extern "C"

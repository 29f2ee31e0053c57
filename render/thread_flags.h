// The flags the render thread raises for the simulation thread, beside the
// two queues: a render iteration ran, the window was resized, the application
// went to the background or came back. Every access is atomic.
#ifndef MLK_RENDER_THREAD_FLAGS_H
#define MLK_RENDER_THREAD_FLAGS_H

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

extern SDL_atomic_t atomic_draw_occurred;                  // a render iteration ran since it was cleared
extern SDL_atomic_t atomic_is_first_simulation_iteration;  // the first tick has not run yet
extern SDL_atomic_t atomic_resize_occurred;                // the window size changed since the last tick
extern SDL_atomic_t sleep_occurred_flag;                   // in the background: ticks do nothing
extern SDL_atomic_t wake_occurred_flag;                    // back in the foreground: restart the grid

// Reacts to the application events the render thread sees while polling
// (background, foreground); other events are ignored.
void render_handle_app_event(const SDL_Event *event);

#ifdef __cplusplus
}
#endif

#endif

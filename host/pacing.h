// The two threads that run a game: the render (main) thread and the
// simulation thread on its fixed 60 Hz grid, the flags they share, and the
// frame-rate counters of both.
#ifndef MLK_HOST_PACING_H
#define MLK_HOST_PACING_H

#include <SDL.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Shared between the main and the simulation thread; all access is atomic.
extern SDL_atomic_t atomic_draw_occurred;                  // a render iteration ran since it was cleared
extern SDL_atomic_t atomic_is_first_simulation_iteration;  // the first tick has not run yet
extern SDL_atomic_t atomic_resize_occurred;                // the window size changed since the last tick
extern SDL_atomic_t sleep_occurred_flag;                   // in the background: ticks do nothing
extern SDL_atomic_t wake_occurred_flag;                    // back in the foreground: restart the grid
extern SDL_atomic_t simulation_tick_us;                    // how long the last tick took (diagnostics, benchmarks)
extern SDL_atomic_t simulation_tick_count;                 // ticks run so far (diagnostics, benchmarks)

// Sliding window of eight buckets of at least 125 ms.
typedef struct FpsCounter {
    uint32_t window_ms;
    uint32_t window_frames;
    uint32_t bucket_start;
    uint32_t bucket_frames;
    uint32_t bucket_ms[8];
    uint32_t bucket_count[8];
    uint32_t bucket_index;
} FpsCounter;

// Counts one frame at SDL_GetTicks() and returns the frames per second, rounded.
unsigned fps_iteration(FpsCounter *counter);
// The same at a given time in milliseconds.
unsigned fps_iteration_at(FpsCounter *counter, uint32_t now_ms);

// Reacts to the application events the render thread sees while polling
// (background, foreground); other events are ignored.
void pacing_handle_app_event(const SDL_Event *event);

// The tick a simulation loop runs: 1 to go on, 0 to stop.
typedef int (*SimulationTickFn)(void *userdata);

// The simulation thread's loop: the first-tick handshake, then one tick per
// 1/60 s grid slot until the tick returns 0 or *stop becomes non-zero.
// Sets *stop to 1 when it ends.
void simulation_loop(SimulationTickFn tick, void *userdata, SDL_atomic_t *stop);

// The simulation thread's entry (argument: the render context); returns 0.
int simulation_thread_main(void *render_context);

// The render loop in steps, for tools and tests that drive frames themselves:
// begin draws once and starts the simulation thread; each step is one render
// iteration and the main-thread jobs (0 once the simulation has stopped);
// end waits for the simulation thread, draws the last scenes and releases them.
void render_loop_begin(void);
int render_loop_step(void);
void render_loop_end(void);
// Renders until the simulation thread stops, shuts the engine down and exits with status 0.
void run_render_loop(void);

#ifdef __cplusplus
}
#endif

#endif

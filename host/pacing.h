// The two threads that run a game: the render (main) thread and the
// simulation thread on its fixed 60 Hz grid. The flags the render thread
// raises for the simulation are render/thread_flags.h; frame-rate counting
// is util/fps_counter.h.
#ifndef MLK_HOST_PACING_H
#define MLK_HOST_PACING_H

#include <SDL.h>
#include <stdint.h>

#include "render/thread_flags.h"
#include "util/fps_counter.h"

#ifdef __cplusplus
extern "C" {
#endif

// Written by the simulation thread, read by diagnostics and benchmarks; all access is atomic.
extern SDL_atomic_t simulation_tick_us;  // how long the last tick took (diagnostics, benchmarks)
extern SDL_atomic_t simulation_tick_count;  // ticks run so far (diagnostics, benchmarks)

// Set at start-up for an unpaced replay (--replay FILE --fast): the simulation
// loop runs its ticks back to back instead of on the 60 Hz grid.
extern int simulation_unpaced;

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
// Renders until the simulation thread stops, shuts the engine down and exits with the
// runtime's exit status (0 unless a --test run failed or an unpaced replay's game raised).
void run_render_loop(void);

#ifdef __cplusplus
}
#endif

#endif

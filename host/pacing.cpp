#include "host/pacing.h"

#include <stdlib.h>
#include <time.h>

#include "host/engine.h"
#include "host/sim_tick.h"
#include "host/watchdog.h"
#include "render/draw.h"
#include "util/janitor.h"
#include "util/stage_clock.h"

extern "C" {

SDL_atomic_t simulation_tick_us;
SDL_atomic_t simulation_tick_count;
int simulation_unpaced = 0;

// Sleeps until the performance counter reaches deadline. The kernel's timer
// wakes a sleeper within tens of microseconds, so the thread sleeps to just
// short of the deadline and spins only the last stretch: spinning longer would
// take a core from the render thread and the rasteriser's workers, which on a
// two-core machine is most of what they have.
static void wait_until(uint64_t deadline, uint64_t freq) {
    const uint64_t slack = freq / 5000;  // 200 microseconds
    uint64_t now = SDL_GetPerformanceCounter();
    while (now + slack < deadline) {
        const uint64_t ns = (deadline - slack - now) * 1000000000ull / freq;
        struct timespec t;
        t.tv_sec = static_cast<time_t>(ns / 1000000000ull);
        t.tv_nsec = static_cast<long>(ns % 1000000000ull);
        nanosleep(&t, nullptr);
        now = SDL_GetPerformanceCounter();
    }
    while (SDL_GetPerformanceCounter() < deadline) {
        // the last fraction of a millisecond
    }
}

void simulation_loop(SimulationTickFn tick, void *userdata, SDL_atomic_t *stop) {
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const uint64_t tick_len = freq / 60;
    const uint64_t ms = freq / 1000;
    uint64_t deadline = SDL_GetPerformanceCounter();
    // The first three ticks are timing points: the runtime's priming frame, then the game's first two.
    static const char *const first_tick_names[] = {"tick_1_priming", "tick_2_game", "tick_3_game"};
    int first_ticks = 0;

    while (SDL_AtomicGet(stop) == 0) {
        if (SDL_AtomicGet(&atomic_is_first_simulation_iteration) == 1) {
            // Wait for one render iteration after this thread started, so the
            // first scene of the game lands on a window that is already drawn.
            SDL_AtomicSet(&atomic_draw_occurred, 0);
            while (SDL_AtomicGet(&atomic_draw_occurred) == 0 && SDL_AtomicGet(stop) == 0) {
                SDL_Delay(1);
            }
            SDL_AtomicSet(&atomic_is_first_simulation_iteration, 0);
            stage_clock_mark("first_tick_handshake");
            SDL_Delay(1);
            deadline = SDL_GetPerformanceCounter();
        }

        const uint64_t tick_start = SDL_GetPerformanceCounter();
        watchdog_tick_begin();
        const int go_on = tick(userdata);
        watchdog_tick_end();
        SDL_AtomicSet(&simulation_tick_us, static_cast<int>((SDL_GetPerformanceCounter() - tick_start) * 1000000 / freq));
        SDL_AtomicAdd(&simulation_tick_count, 1);
        if (first_ticks < 3) {
            stage_clock_mark(first_tick_names[first_ticks++]);
        }
        if (!go_on) {
            break;
        }

        if (simulation_unpaced) {
            continue;
        }
        if (SDL_AtomicGet(&wake_occurred_flag) != 0) {
            // Back from the background: resume now, without catching up.
            deadline = SDL_GetPerformanceCounter() - ms;
            SDL_AtomicSet(&wake_occurred_flag, 0);
        } else {
            deadline += tick_len;
        }

        wait_until(deadline, freq);
    }
    SDL_AtomicSet(stop, 1);
    stage_clock_mark("simulation_stopped");
}

static int run_simulation_tick(void *) { return simulation_tick(); }

int simulation_thread_main(void *) {
    watchdog_simulation_started();
    simulation_loop(run_simulation_tick, nullptr, &engine_context.stop_simulation);
    return 0;
}

static SDL_Thread *simulation_thread = nullptr;

void render_loop_begin(void) {
    SDL_AtomicSet(&wake_occurred_flag, 0);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    SDL_AtomicSet(&engine_context.stop_simulation, 0);

    draw_iteration(render_context);
    stage_clock_mark("first_render_iteration");

    simulation_thread = SDL_CreateThreadWithStackSize(simulation_thread_main, "simulation", 0x800000, render_context);
    if (!simulation_thread) {
        startup_fail("Couldn't create simulation thread: %s", SDL_GetError());
    }
}

int render_loop_step(void) {
    if (SDL_AtomicGet(&engine_context.stop_simulation) != 0) {
        return 0;
    }
    watchdog_check(render_context, &engine_context.stop_simulation);
    draw_iteration(render_context);
    janitor_tick();
    return 1;
}

void render_loop_end(void) {
    stage_clock_mark("render_loop_left");
    SDL_WaitThread(simulation_thread, nullptr);
    simulation_thread = nullptr;
    stage_clock_mark("simulation_joined");
    draw_iteration(render_context);
    stage_clock_mark("last_frame");
    if (render_context) {
        renderstream_queue_scene(render_context->retained_scene);
        render_context->retained_scene = nullptr;
    }
}

void run_render_loop(void) {
    render_loop_begin();
    while (render_loop_step()) {
    }
    render_loop_end();
    const int status = engine_context.exit_status;
    engine_shutdown();
    exit(status);
}

}  // extern "C"

// The main thread's watch over the simulation thread. A tick that runs for
// seconds is reported (log and screen) with the place in the game it is at;
// a request to quit (closed window, SIGTERM) that the simulation does not
// answer ends the process anyway, with the log published.
#ifndef MLK_HOST_WATCHDOG_H
#define MLK_HOST_WATCHDOG_H

#include <SDL.h>
#include <stdint.h>

#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WATCHDOG_STALL_MS 5000       // a tick this long is reported
#define WATCHDOG_QUIT_GRACE_MS 1000  // a quit request unanswered this long ends the process
#define WATCHDOG_DEMOTE_MS 500        // a tick this long runs at the ordinary priority until it returns

// Where the simulation thread's Ruby code is: the innermost frame of the
// game's own files (or of any file, when no frame is the game's).
typedef struct WatchdogWhere {
    char file[256];
    char method[64];
    int32_t line;   // -1 when unknown
} WatchdogWhere;

// Simulation thread, before its first tick: remembers the thread so the main
// thread can ask it where it is, and installs the signal handler that answers.
void watchdog_simulation_started(void);
// Simulation thread, around every tick.
void watchdog_tick_begin(void);
void watchdog_tick_end(void);
// How long the running tick has run at `now` (SDL ticks); 0 when none runs.
uint32_t watchdog_tick_running_ms(uint32_t now);

// Main thread: asks the simulation thread where its Ruby code is and waits up
// to timeout_ms for the answer. 1 with *out filled, 0 when there was no answer
// or no Ruby frame with a file and line.
int watchdog_locate(WatchdogWhere *out, uint32_t timeout_ms);

// Main thread, every render iteration while the simulation runs: reports a
// stalled tick once per tick (log, published at once, and rc's overlay text)
// and its end; ends the process with status 0 once a quit request polled by
// rc has gone unanswered for WATCHDOG_QUIT_GRACE_MS (stop still 0).
void watchdog_check(RenderContext *rc, SDL_atomic_t *stop);

#ifdef __cplusplus
}
#endif

#endif

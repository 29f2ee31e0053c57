// One simulation tick: events to the runtime, the game's frame, the scene to
// the render thread, log entries to Ruby.
#ifndef MLK_HOST_SIM_TICK_H
#define MLK_HOST_SIM_TICK_H

#include "config/log.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs one tick on the simulation thread; 1 to go on, 0 to stop.
int simulation_tick(void);
// Hands the pending log entries to the runtime's new_log_entry, then to publishing.
void simulation_deliver_logs(void);

#ifdef __cplusplus
}
#endif

#endif

// One simulation tick: frame rates, hot reload, events to the runtime, the
// game's frame, the frame's passes packed into a scene for the render thread,
// audio, log entries to Ruby.
#ifndef MLK_HOST_SIM_TICK_H
#define MLK_HOST_SIM_TICK_H

#include <SDL.h>
#include <mruby.h>

#include "config/log.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EngineContext;
struct RenderContext;

// Runs one tick on the simulation thread; 1 to go on, 0 to stop.
int simulation_tick(void);
// Hands the pending log entries to the runtime's new_log_entry, then to publishing.
void simulation_deliver_logs(void);
// Forwards one raw SDL event to the runtime (the event table of the tick).
void simulation_handle_event(struct EngineContext *ctx, struct RenderContext *rc, const SDL_Event *event);
// Converts a window position to canvas points (y down), as mouse events report it.
void simulation_window_to_canvas(const struct RenderContext *rc, float x, float y, int *out_x, int *out_y);
// Packs the runtime's passes into the current scene stream.
void simulation_collect_scene(struct EngineContext *ctx);
// Reports sizes to the runtime when the grid is set and they changed.
void simulation_report_sizes(struct EngineContext *ctx, struct RenderContext *rc);

#ifdef __cplusplus
}
#endif

#endif

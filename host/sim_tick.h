// One simulation tick: frame rates, hot reload, events to the runtime, the
// game's frame, the frame's passes packed into a scene for the render thread,
// audio, log entries to Ruby.
//
// Everything here runs on the simulation thread and reads nothing the render
// thread writes: the canvas sizes arrive with the event batches, the grid is
// the one this thread last sent (scene_view), and the fingers are its own.
#ifndef MLK_HOST_SIM_TICK_H
#define MLK_HOST_SIM_TICK_H

#include <SDL.h>
#include <mruby.h>

#include "bindings/engine_context.h"
#include "stream/event_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SimulationFinger;

// What the simulation thread knows of the window, all its own.
typedef struct SimulationView {
    CanvasSizes sizes;               // the sizes of the newest event batch
    uint32_t reported_sizes;         // the generation last reported to the runtime
    uint32_t reported_grid;          // scene_view.grid_changes when sizes were last reported
    struct SimulationFinger *fingers;       // active fingers, newest first
    struct SimulationFinger *mouse_finger;  // the finger acting as the mouse, or null
    int32_t last_finger_id;                 // the last id handed to Ruby
} SimulationView;

// The view the running engine's simulation thread uses.
extern SimulationView simulation_view;

// Interns the names of every method the tick calls, for this interpreter.
// Start-up calls it; the tick also makes sure of it when handed another interpreter.
void simulation_tick_init(mrb_state *mrb);
// Runs one tick on the simulation thread; 1 to go on, 0 to stop.
int simulation_tick(void);
// Hands the pending log entries to the runtime's new_log_entry, then to publishing.
void simulation_deliver_logs(void);
// Takes one event batch: its sizes become the view's, its events go to the runtime.
void simulation_take_event_batch(EngineContext *ctx, SimulationView *view, Threadstream *batch);
// Forwards one raw SDL event to the runtime (the event table of the tick).
void simulation_handle_event(EngineContext *ctx, SimulationView *view, const SDL_Event *event);
// Converts a window position to canvas points (y down), as mouse events report it.
void simulation_window_to_canvas(const CanvasSizes *sizes, float x, float y, int *out_x, int *out_y);
// Packs the runtime's passes into the current scene stream.
void simulation_collect_scene(EngineContext *ctx);
// Reports sizes to the runtime when the grid is set and the sizes or the grid changed.
void simulation_report_sizes(EngineContext *ctx, SimulationView *view);
// Frees the view's fingers and forgets its sizes.
void simulation_view_reset(SimulationView *view);

#ifdef __cplusplus
}
#endif

#endif

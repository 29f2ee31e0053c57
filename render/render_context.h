// The render context: the render thread's window, renderer, canvas and the
// two queues it shares with the simulation thread.
#ifndef MLK_RENDER_RENDER_CONTEXT_H
#define MLK_RENDER_RENDER_CONTEXT_H

#include <SDL.h>
#include <stdint.h>

#include "host/pacing.h"
#include "stream/queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RenderContext {
    ThreadstreamQueue *scene_queue;   // scenes from the simulation thread
    ThreadstreamQueue *event_queue;   // event batches to the simulation thread
    Threadstream *retained_scene;     // last executed scene, redrawn when nothing new arrives
    SDL_Window *window;
    SDL_Renderer *renderer;
    uint32_t window_id;
    int32_t letterbox_x, letterbox_y;
    int32_t logical_w, logical_h;
    int32_t output_w, output_h;
    int32_t window_w, window_h;
    float scale;
    int32_t texture_scale;
    int32_t created_w, created_h;
    int32_t canvas_w, canvas_h;
    int32_t max_texture_w, max_texture_h;
    int32_t keyboard_focus;   // written by the simulation thread, read by the render thread
    int32_t mouse_focus;
    int32_t needs_clear;
    int32_t landscape;
    uint8_t clear_r, clear_g, clear_b;
    int32_t grid_origin_x, grid_origin_y;
    float pass_origin_x, pass_origin_y;
    int32_t grid_set;
    int32_t origin_centered;
    FpsCounter fps_counter;   // the render thread's frame rate
    SDL_atomic_t render_fps;  // published for the simulation thread
    uint64_t frame_counter;
    int32_t sizes_changed;
    char *screenshot_dir;
} RenderContext;

// Storage of the renderer cvars.
extern int32_t cvar_renderer_fullscreen;
extern int32_t cvar_renderer_borderless;
extern int32_t cvar_renderer_start_headless;
extern int32_t cvar_renderer_vsync;
extern uint32_t cvar_renderer_background_sleep;

// Registers the five renderer cvars; 0 at the first failure.
int register_renderer_cvars(void);
// Creates the window, renderer and queues; null (SDL error set) on failure.
RenderContext *render_context_new(void);
// Recomputes the size, scale and letterbox fields.
void render_context_update_sizes(RenderContext *ctx);
// Frees everything the context owns; null is ignored.
void render_context_delete(RenderContext *ctx);

#ifdef __cplusplus
}
#endif

#endif

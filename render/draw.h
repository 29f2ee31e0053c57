// One render iteration: events to the simulation thread, scenes to the screen.
#ifndef MLK_RENDER_DRAW_H
#define MLK_RENDER_DRAW_H

#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs one render iteration; returns how many scenes were executed in catch-up mode.
int draw_iteration(RenderContext *ctx);
// The iteration up to presenting: events polled and passed on, queued scenes
// executed (the newest retained), the window cleared when nothing drew it.
// Returns how many scenes were executed in catch-up mode.
int draw_render(RenderContext *ctx);
// Sets the folder screenshots are written under and clears grid_set.
void draw_init(RenderContext *ctx, const char *base_dir);

// A screenshot request whose path is this prefix and a number i writes to the
// i-th of the paths below instead (they may lie anywhere: the person who
// started the engine chose them). Game paths never start with "/".
#define DRAW_COMMAND_LINE_SCREENSHOT "//command-line/"
// Copies the command line's screenshot paths (absolute) into the context.
// Called at start-up, before the render loop. 0 when out of memory.
int draw_set_command_line_screenshots(RenderContext *ctx, char *const *paths, int count);
// Executes a scene from its current read position against the current target.
// catch_up: a newer scene replaces this one; redraw: the retained scene drawn
// again. Returns 0 when the scene was cut short by corrupt data.
int draw_execute_scene(RenderContext *ctx, Threadstream *scene, int catch_up, int redraw);
// The SDL blend mode of a scene blend field.
SDL_BlendMode draw_blend_mode(int32_t blendmode_enum);

#ifdef __cplusplus
}
#endif

#endif

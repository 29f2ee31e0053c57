// One render iteration: events to the simulation thread, scenes to the screen.
#ifndef MLK_RENDER_DRAW_H
#define MLK_RENDER_DRAW_H

#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs one render iteration; returns how many scenes were executed in catch-up mode.
int draw_iteration(RenderContext *ctx);
// Sets the folder screenshots are written under and clears grid_set.
void draw_init(RenderContext *ctx, const char *base_dir);

#ifdef __cplusplus
}
#endif

#endif

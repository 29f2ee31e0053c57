// The size arithmetic of the render context, as pure functions: the window
// size to ask for on a display, the hd scale, letterbox and texture tier for a
// window and output size, and the quantised window scale.
#ifndef MLK_RENDER_SIZES_H
#define MLK_RENDER_SIZES_H

#include <stdint.h>

#include "stream/event_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RenderSizeInput {
    int32_t hd;                    // game_metadata.hd
    int32_t allscreen;             // game_metadata.allscreen
    int32_t allscreen_max_scale;   // game_metadata.allscreen_max_scale
    int32_t canvas_w, canvas_h;    // 1280x720 or 720x1280
    int32_t window_w, window_h;    // window size in screen coordinates
    int32_t output_w, output_h;    // renderer output size in pixels
} RenderSizeInput;


// The window size to request for a canvas on a display (display sizes <= 0: unknown).
void render_requested_window_size(int32_t canvas_w, int32_t canvas_h, int32_t display_w, int32_t display_h,
                                  int32_t *out_w, int32_t *out_h);
// Computes the sizes (all but generation and window_id); 0 (out untouched)
// when the window or output has no area (minimised).
int render_compute_sizes(const RenderSizeInput *in, CanvasSizes *out);
// Quantises a scale to its step (0.1 ... 4.0) and percentage (100 ... 400) as the hd fit does.
float render_quantize_scale(float s, int32_t *percent);
// The scale a window-scale command sizes the window by.
float render_quantize_window_scale(float s);

#ifdef __cplusplus
}
#endif

#endif

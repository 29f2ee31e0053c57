// Raster data in and out of the engine: decoding image files from the virtual
// file system into 8-bit RGBA pixels, probing their size, encoding RGBA pixels
// as PNG, and sending caller-made pixel arrays to the render thread.
//
// Pixels are width x height x 4 bytes, rows top to bottom, each pixel the bytes
// R, G, B, A (SDL_PIXELFORMAT_ABGR8888 on little-endian machines), allocated
// with SDL's allocator. Decoding and encoding keep no state and may run on any
// thread.
#ifndef MLK_RENDER_IMAGE_H
#define MLK_RENDER_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes an image file to RGBA pixels (size through the optional outputs); null, without logging, on failure.
uint8_t *load_image(const char *path, int *width, int *height);
// 1 and the size if the file's header names a known image format, else 0; no pixels are decoded.
int load_image_only_dimensions(const char *path, int *width, int *height);
// Frees pixels from load_image; null is ignored.
void free_image(void *pixels);
// RGBA pixels as an 8-bit RGBA PNG, scaled first when both target sides are
// non-zero and both differ from the source; null (SDL error set) on failure.
// Release the result with SDL_free.
uint8_t *encode_png(const void *pixels, int width, int height, int target_width, int target_height,
                    int64_t *length);

// Entry points for native extensions.

// Appends a pixel-array command (tag 14) to the scene being built; 0 (SDL error
// set, nothing packed) outside a tick or for an empty name, null pixels or non-positive sizes.
int mlk_upload_pixel_array(const char *name, int width, int height, const void *pixels);
// Kept for extensions built against older engines: always null.
void *mlk_load_image(const char *path, int *width, int *height);
// Kept for extensions built against older engines: does nothing.
void mlk_free_image(void *pixels);

#ifdef __cplusplus
}
#endif

#endif

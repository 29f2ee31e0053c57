// Text and sprite measurement for the simulation thread, apart from the render
// thread's resources.
//
// Texts are measured with font atlases of this module's own, made without a
// renderer and used only for their font tables; the render thread's font map
// and glyph pages are never touched. Sprite sizes come from a registry that
// the render thread fills whenever a texture gets its size (a loaded image, a
// render target, a pixel array), or else from the image file's header.
//
// Every function may be called from any thread; each module table has its own
// lock.
#ifndef MLK_RENDER_MEASURE_H
#define MLK_RENDER_MEASURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The font every text falls back to.
#define MEASURE_DEFAULT_FONT "font.ttf"

// Measures a text (up to its first zero byte) at a pixel size with the font
// at font_path (null: the default font), like fontatlas_calcstringrect_uncached.
// A font that cannot be loaded is tried once and then answered by the default
// font. 1 with the size; 0 with 0 x 0 when no font at all can be loaded.
int measure_text(const char *font_path, const char *text, float size, float *width, float *height);
// Frees the measuring fonts; the next measurement loads them again.
void measure_text_reset(void);

// The size of the texture named path: as the render thread registered it, or
// from the header of the image file. 1 with the size; 0 when neither is known.
int measure_sprite(const char *path, int32_t *width, int32_t *height);
// Render thread: the texture named name now has this size.
void measure_sprite_register(const char *name, int32_t width, int32_t height);
// Render thread: the texture named name has no size any more (failed or unloaded).
void measure_sprite_forget(const char *name);
// Forgets every registered size (the render context that filled them is gone).
void measure_sprite_reset(void);

#ifdef __cplusplus
}
#endif

#endif

// The final drawing calls of scene execution. The SDL backend draws; the null
// backend draws nothing (benchmarks of the executor itself); tests install
// recording backends. Everything before these calls (decoding, lookups,
// coordinate transforms) is the same whichever backend runs.
#ifndef MLK_RENDER_DRAW_BACKEND_H
#define MLK_RENDER_DRAW_BACKEND_H

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DrawBackend {
    void *userdata;
    // A filled (fill != 0) or outlined rectangle in the current colour and blend mode.
    void (*rect)(void *userdata, SDL_Renderer *renderer, const SDL_FRect *rect, SDL_Color color, SDL_BlendMode blend, int fill);
    void (*line)(void *userdata, SDL_Renderer *renderer, int x1, int y1, int x2, int y2, SDL_Color color, SDL_BlendMode blend);
    // A textured copy; angle in degrees clockwise about center (relative to dst), flip as SDL's.
    void (*copy)(void *userdata, SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *src, const SDL_FRect *dst,
                 double angle, const SDL_FPoint *center, SDL_RendererFlip flip, SDL_Color color, SDL_BlendMode blend);
    // Fills the whole current target.
    void (*clear)(void *userdata, SDL_Renderer *renderer, SDL_Color color);
    // Issues whatever the backend has gathered (optional). Called before the
    // render target, the logical size or the clip changes, before pixels are
    // read, and when a scene ends.
    void (*flush)(void *userdata, SDL_Renderer *renderer);
} DrawBackend;

// Draws through the SDL renderer.
extern const DrawBackend draw_backend_sdl;
// Draws nothing.
extern const DrawBackend draw_backend_null;
// Draws through the SDL renderer, gathering runs of copies from one texture
// with one blend mode into one geometry call: one renderer call per run
// instead of one per sprite. Null on allocation failure.
DrawBackend *draw_backend_batched_new(void);
void draw_backend_batched_delete(DrawBackend *backend);

#ifdef __cplusplus
}
#endif

#endif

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
} DrawBackend;

// Draws through the SDL renderer.
extern const DrawBackend draw_backend_sdl;
// Draws nothing.
extern const DrawBackend draw_backend_null;

#ifdef __cplusplus
}
#endif

#endif

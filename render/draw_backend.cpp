#include "render/draw_backend.h"

namespace {

void sdl_rect(void *, SDL_Renderer *r, const SDL_FRect *rect, SDL_Color c, SDL_BlendMode blend, int fill) {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
    SDL_SetRenderDrawBlendMode(r, blend);
    if (fill) {
        SDL_RenderFillRectF(r, rect);
    } else {
        SDL_RenderDrawRectF(r, rect);
    }
}

void sdl_line(void *, SDL_Renderer *r, int x1, int y1, int x2, int y2, SDL_Color c, SDL_BlendMode blend) {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
    SDL_SetRenderDrawBlendMode(r, blend);
    SDL_RenderDrawLine(r, x1, y1, x2, y2);
}

void sdl_copy(void *, SDL_Renderer *r, SDL_Texture *t, const SDL_Rect *src, const SDL_FRect *dst, double angle,
              const SDL_FPoint *center, SDL_RendererFlip flip, SDL_Color c, SDL_BlendMode blend) {
    SDL_SetTextureColorMod(t, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(t, c.a);
    SDL_SetTextureBlendMode(t, blend);
    if (angle == 0.0 && flip == SDL_FLIP_NONE) {
        SDL_RenderCopyF(r, t, src, dst);
    } else {
        SDL_RenderCopyExF(r, t, src, dst, angle, center, flip);
    }
}

void sdl_clear(void *, SDL_Renderer *r, SDL_Color c) {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
    SDL_RenderClear(r);
}

void null_rect(void *, SDL_Renderer *, const SDL_FRect *, SDL_Color, SDL_BlendMode, int) {}
void null_line(void *, SDL_Renderer *, int, int, int, int, SDL_Color, SDL_BlendMode) {}
void null_copy(void *, SDL_Renderer *, SDL_Texture *, const SDL_Rect *, const SDL_FRect *, double, const SDL_FPoint *,
               SDL_RendererFlip, SDL_Color, SDL_BlendMode) {}
void null_clear(void *, SDL_Renderer *, SDL_Color) {}

}  // namespace

extern "C" {

const DrawBackend draw_backend_sdl = {nullptr, sdl_rect, sdl_line, sdl_copy, sdl_clear};
const DrawBackend draw_backend_null = {nullptr, null_rect, null_line, null_copy, null_clear};

}  // extern "C"

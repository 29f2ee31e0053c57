/*
 * Implements the three drawing backends declared in the header. The SDL functions set colour and
 * blend state on the renderer or texture, then issue one SDL call per shape; the null functions
 * ignore their arguments. The batched backend hands out a DrawBackend embedded in a Batch whose
 * userdata points back at that Batch, so every callback reaches the run being gathered.
 * Consecutive copies from one texture with one blend mode pile up as quads. Any rect, line or
 * clear, a change of texture or blend, a full batch or an explicit flush first issues the gathered
 * quads in one SDL_RenderGeometry call, which keeps drawing order unchanged.
 */
#include "render/draw_backend.h"

#include <math.h>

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
    // An unrotated, unflipped copy takes the plain call; the extended variant is needed only when
    // an angle or a flip applies.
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

// The null functions share the signatures of the SDL ones so they fit the same table, and do
// nothing with what they receive.
void null_rect(void *, SDL_Renderer *, const SDL_FRect *, SDL_Color, SDL_BlendMode, int) {}
void null_line(void *, SDL_Renderer *, int, int, int, int, SDL_Color, SDL_BlendMode) {}
void null_copy(void *, SDL_Renderer *, SDL_Texture *, const SDL_Rect *, const SDL_FRect *, double, const SDL_FPoint *,
               SDL_RendererFlip, SDL_Color, SDL_BlendMode) {}
void null_clear(void *, SDL_Renderer *, SDL_Color) {}

// --- batched copies --------------------------------------------------------

constexpr int kMaxQuads = 8192;

// State of the batched backend. Callers hold only &backend, and its userdata leads to the Batch.
// texture, blend, inv_w and inv_h describe the current run and are set only when a copy starts a
// run on an empty batch.
struct Batch {
    DrawBackend backend;
    SDL_Texture *texture;
    SDL_BlendMode blend;
    float inv_w, inv_h;     // 1 / texture size
    int quads;
    // Number of quads the vertex and index arrays can hold; the indices for every quad below this
    // count are already filled in.
    int vertex_capacity;    // in quads
    SDL_Vertex *vertices;
    int *indices;           // fixed pattern, 6 per quad, built once
};

// Draws every gathered quad in one geometry call and empties the batch. It doubles as the
// backend's flush entry; on an empty batch it issues nothing, so calling it often is cheap.
void batch_flush(void *ud, SDL_Renderer *r) {
    auto *b = static_cast<Batch *>(ud);
    if (b->quads == 0) {
        return;
    }
    SDL_SetTextureBlendMode(b->texture, b->blend);
    // Colour and alpha travel in the vertices; the texture's own modulation must be neutral.
    SDL_SetTextureColorMod(b->texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(b->texture, 255);
    // Four vertices and six indices per quad: 3 gathered quads draw 12 vertices through 18
    // indices.
    SDL_RenderGeometry(r, b->texture, b->vertices, b->quads * 4, b->indices, b->quads * 6);
    b->quads = 0;
}

// Grows both arrays to hold at least quads quads, doubling from 256, so a request for 300 gives
// 512. Index entries are written only for the quads added by this growth, because the pattern for
// earlier quads never changes. Returns false when either reallocation fails.
bool batch_reserve(Batch *b, int quads) {
    if (quads <= b->vertex_capacity) {
        return true;
    }
    int cap = b->vertex_capacity ? b->vertex_capacity : 256;
    while (cap < quads) cap *= 2;
    // batch_copy flushes before quads reaches kMaxQuads, so clamping here never leaves a request
    // short.
    if (cap > kMaxQuads) cap = kMaxQuads;
    auto *v = static_cast<SDL_Vertex *>(SDL_realloc(b->vertices, sizeof(SDL_Vertex) * 4 * static_cast<size_t>(cap)));
    if (!v) return false;
    b->vertices = v;
    auto *ix = static_cast<int *>(SDL_realloc(b->indices, sizeof(int) * 6 * static_cast<size_t>(cap)));
    if (!ix) return false;
    b->indices = ix;
    // The vertices of each quad run top-left, top-right, bottom-left, bottom-right, and its two
    // triangles are (0,1,2) and (1,3,2). For quad 2 that is 8,9,10 and 9,11,10.
    for (int q = b->vertex_capacity; q < cap; ++q) {
        int *i = ix + q * 6;
        const int v0 = q * 4;
        i[0] = v0; i[1] = v0 + 1; i[2] = v0 + 2;
        i[3] = v0 + 1; i[4] = v0 + 3; i[5] = v0 + 2;
    }
    b->vertex_capacity = cap;
    return true;
}

// Shapes are not batched. Flushing first keeps the sprites already gathered beneath whatever is
// drawn next, in call order.
void batch_rect(void *ud, SDL_Renderer *r, const SDL_FRect *rect, SDL_Color c, SDL_BlendMode blend, int fill) {
    batch_flush(ud, r);
    sdl_rect(nullptr, r, rect, c, blend, fill);
}

void batch_line(void *ud, SDL_Renderer *r, int x1, int y1, int x2, int y2, SDL_Color c, SDL_BlendMode blend) {
    batch_flush(ud, r);
    sdl_line(nullptr, r, x1, y1, x2, y2, c, blend);
}

void batch_clear(void *ud, SDL_Renderer *r, SDL_Color c) {
    batch_flush(ud, r);
    sdl_clear(nullptr, r, c);
}

// The four corners as the renderer places a rotated, flipped copy.
void batch_copy(void *ud, SDL_Renderer *r, SDL_Texture *t, const SDL_Rect *src, const SDL_FRect *dst, double angle,
                const SDL_FPoint *center, SDL_RendererFlip flip, SDL_Color c, SDL_BlendMode blend) {
    auto *b = static_cast<Batch *>(ud);
    // The current run ends when the texture or the blend mode changes or the batch is full, and
    // its quads must reach the screen before this one.
    if (b->quads > 0 && (t != b->texture || blend != b->blend || b->quads >= kMaxQuads)) {
        batch_flush(ud, r);
    }
    // A new run queries the texture size once, so texture coordinates can be normalised by
    // multiplying. A texture whose size cannot be read, or is zero, is skipped and draws nothing.
    if (b->quads == 0) {
        int w = 0, h = 0;
        if (SDL_QueryTexture(t, nullptr, nullptr, &w, &h) != 0 || w <= 0 || h <= 0) {
            return;
        }
        b->texture = t;
        b->blend = blend;
        b->inv_w = 1.0f / static_cast<float>(w);
        b->inv_h = 1.0f / static_cast<float>(h);
    }
    if (!batch_reserve(b, b->quads + 1)) {
        // Out of memory for the batch: draw this one on its own.
        batch_flush(ud, r);
        sdl_copy(nullptr, r, t, src, dst, angle, center, flip, c, blend);
        return;
    }
    // Normalised source coordinates: a source 32 wide at x 16 in a 64-wide texture spans u 0.25 to
    // 0.75. A flip swaps the ends and leaves the vertices in place.
    float u0 = static_cast<float>(src->x) * b->inv_w;
    float u1 = static_cast<float>(src->x + src->w) * b->inv_w;
    float v0 = static_cast<float>(src->y) * b->inv_h;
    float v1 = static_cast<float>(src->y + src->h) * b->inv_h;
    if (flip & SDL_FLIP_HORIZONTAL) { const float tmp = u0; u0 = u1; u1 = tmp; }
    if (flip & SDL_FLIP_VERTICAL) { const float tmp = v0; v0 = v1; v1 = tmp; }
    // Corners are taken relative to the rotation centre, which defaults to the middle of dst as in
    // SDL. Each corner is rotated, then moved back by dst's origin plus the centre. For dst 10x20
    // at (100,50) with no angle, cx 5 and cy 10 put the top-left corner at (-5,-10) and back at
    // (100,50).
    const float cx = center ? center->x : dst->w * 0.5f;
    const float cy = center ? center->y : dst->h * 0.5f;
    const float minx = -cx, maxx = dst->w - cx, miny = -cy, maxy = dst->h - cy;
    float s = 0.0f, co = 1.0f;
    if (angle != 0.0) {
        const double rad = angle * M_PI / 180.0;
        s = static_cast<float>(sin(rad));
        co = static_cast<float>(cos(rad));
    }
    const float ox = dst->x + cx;
    const float oy = dst->y + cy;
    SDL_Vertex *v = b->vertices + b->quads * 4;
    const float xs[4] = {minx, maxx, minx, maxx};
    const float ys[4] = {miny, miny, maxy, maxy};
    const float us[4] = {u0, u1, u0, u1};
    const float vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) {
        v[i].position.x = co * xs[i] - s * ys[i] + ox;
        v[i].position.y = s * xs[i] + co * ys[i] + oy;
        v[i].color = c;
        v[i].tex_coord.x = us[i];
        v[i].tex_coord.y = vs[i];
    }
    b->quads += 1;
}

}  // namespace

extern "C" {

// Returns the embedded backend table of a zeroed Batch. The vertex and index arrays are created on
// the first copy.
DrawBackend *draw_backend_batched_new(void) {
    auto *b = static_cast<Batch *>(SDL_calloc(1, sizeof(Batch)));
    if (!b) {
        SDL_OutOfMemory();
        return nullptr;
    }
    b->backend = DrawBackend{b, batch_rect, batch_line, batch_copy, batch_clear, batch_flush};
    return &b->backend;
}

// Frees the arrays and the Batch through userdata. Quads still gathered are discarded without
// being drawn.
void draw_backend_batched_delete(DrawBackend *backend) {
    if (!backend) {
        return;
    }
    auto *b = static_cast<Batch *>(backend->userdata);
    SDL_free(b->vertices);
    SDL_free(b->indices);
    SDL_free(b);
}

// The plain backends have no userdata and no flush, since they gather nothing.
const DrawBackend draw_backend_sdl = {nullptr, sdl_rect, sdl_line, sdl_copy, sdl_clear, nullptr};
const DrawBackend draw_backend_null = {nullptr, null_rect, null_line, null_copy, null_clear, nullptr};

}  // extern "C"

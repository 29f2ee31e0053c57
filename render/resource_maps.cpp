#include "render/resource_maps.h"

#include "config/log.h"
#include "render/font_atlas.h"
#include "render/image.h"
#include "render/measure.h"
#include "render/render_context.h"

namespace {

template <typename Entry>
Entry **allocate_buckets(int count) {
    return static_cast<Entry **>(SDL_calloc(static_cast<size_t>(count), sizeof(Entry *)));
}

SDL_Texture *upload_static(SDL_Renderer *renderer, const void *pixels, int w, int h) {
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

}  // namespace

extern "C" {

uint32_t resource_map_hash(const char *key) {
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        h = (h * 33) ^ *p;
    }
    return h;
}

TextureEntry *lookup_texture_no_fallback(RenderContext *ctx, const char *name) {
    if (!ctx || !name) {
        return nullptr;
    }
    if (!ctx->texture_map) {
        ctx->texture_map = allocate_buckets<TextureEntry>(TEXTURE_MAP_BUCKETS);
        if (!ctx->texture_map) {
            return nullptr;
        }
    }
    TextureEntry **bucket = &ctx->texture_map[resource_map_hash(name) & (TEXTURE_MAP_BUCKETS - 1)];
    for (TextureEntry *e = *bucket; e; e = e->next) {
        if (SDL_strcmp(e->name, name) == 0) {
            return e;
        }
    }
    auto *e = static_cast<TextureEntry *>(SDL_calloc(1, sizeof(TextureEntry)));
    if (!e) {
        return nullptr;
    }
    e->name = SDL_strdup(name);
    if (!e->name) {
        SDL_free(e);
        return nullptr;
    }
    e->next = *bucket;
    *bucket = e;
    return e;
}

TextureRef lookup_texture(RenderContext *ctx, const char *name) {
    TextureRef ref{};
    TextureEntry *e = lookup_texture_no_fallback(ctx, name);
    if (e && !e->texture) {
        if (e->managed_pixels) {
            e->texture = upload_static(ctx->renderer, e->managed_pixels, e->width, e->height);
            if (e->texture) {
                log_spam("Render", "Reuploaded managed pixels for '%s' after device reset", e->name);
            }
        } else if (e->failed_frame != ctx->frame_counter + 1) {
            // A missing file is asked for again, but at most once per render
            // iteration however many sprites name it.
            int w = 0;
            int h = 0;
            void *pixels = load_image(name, &w, &h);
            if (pixels) {
                e->texture = upload_static(ctx->renderer, pixels, w, h);
                free_image(pixels);
            }
            e->width = e->texture ? w : 0;
            e->height = e->texture ? h : 0;
            e->kind = TEXTURE_KIND_IMAGE;
            e->warned_out_of_bounds = 0;
            e->warned_not_transient = 0;
            e->failed_frame = e->texture ? 0 : ctx->frame_counter + 1;
            measure_sprite_register(e->name, e->width, e->height);
        }
    }
    if (e && e->texture) {
        ref.kind = e->kind;
        ref.texture = e->texture;
        ref.entry = e;
        ref.width = e->width;
        ref.height = e->height;
        return ref;
    }
    ref.kind = TEXTURE_KIND_IMAGE;
    ref.texture = ctx ? ctx->fallback_texture : nullptr;
    ref.entry = nullptr;
    ref.width = 256;
    ref.height = 256;
    return ref;
}

void texture_map_delete(TextureEntry **map) {
    if (!map) {
        return;
    }
    for (int i = 0; i < TEXTURE_MAP_BUCKETS; ++i) {
        TextureEntry *e = map[i];
        while (e) {
            TextureEntry *next = e->next;
            if (e->texture) {
                SDL_DestroyTexture(e->texture);
            }
            SDL_free(e->managed_pixels);
            SDL_free(e->name);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(map);
}

CursorEntry *lookup_cursor_no_fallback(RenderContext *ctx, const char *name) {
    if (!ctx || !name) {
        return nullptr;
    }
    if (!ctx->cursor_map) {
        ctx->cursor_map = allocate_buckets<CursorEntry>(CURSOR_MAP_BUCKETS);
        if (!ctx->cursor_map) {
            return nullptr;
        }
    }
    CursorEntry **bucket = &ctx->cursor_map[resource_map_hash(name) & (CURSOR_MAP_BUCKETS - 1)];
    for (CursorEntry *e = *bucket; e; e = e->next) {
        if (SDL_strcmp(e->name, name) == 0) {
            return e;
        }
    }
    auto *e = static_cast<CursorEntry *>(SDL_calloc(1, sizeof(CursorEntry)));
    if (!e) {
        return nullptr;
    }
    e->name = SDL_strdup(name);
    if (!e->name) {
        SDL_free(e);
        return nullptr;
    }
    e->next = *bucket;
    *bucket = e;
    return e;
}

SDL_Cursor *lookup_cursor(RenderContext *ctx, const char *path, int hot_x, int hot_y) {
    CursorEntry *e = lookup_cursor_no_fallback(ctx, path);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (e->cursor) {
        return e->cursor;
    }
    int w = 0;
    int h = 0;
    void *pixels = load_image(path, &w, &h);
    if (!pixels) {
        return SDL_GetDefaultCursor();
    }
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        e->cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
        SDL_FreeSurface(surface);
    }
    free_image(pixels);
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *lookup_system_cursor(RenderContext *ctx, int id) {
    char key[32];
    SDL_snprintf(key, sizeof key, "$MLVEX$%d", id);
    CursorEntry *e = lookup_cursor_no_fallback(ctx, key);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (!e->cursor) {
        e->cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(id));
    }
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

void cursor_map_delete(CursorEntry **map) {
    if (!map) {
        return;
    }
    for (int i = 0; i < CURSOR_MAP_BUCKETS; ++i) {
        CursorEntry *e = map[i];
        while (e) {
            CursorEntry *next = e->next;
            if (e->cursor) {
                SDL_FreeCursor(e->cursor);
            }
            SDL_free(e->name);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(map);
}

FontAtlas *lookup_font(RenderContext *ctx, const char *path) {
    if (!ctx) {
        return nullptr;
    }
    if (!path || !ctx->font_map) {
        return ctx->default_font;
    }
    FontEntry **bucket = &ctx->font_map[resource_map_hash(path) & (FONT_MAP_BUCKETS - 1)];
    for (FontEntry *e = *bucket; e; e = e->next) {
        if (SDL_strcmp(e->path, path) == 0) {
            return e->atlas ? e->atlas : ctx->default_font;
        }
    }
    auto *e = static_cast<FontEntry *>(SDL_calloc(1, sizeof(FontEntry)));
    if (!e) {
        return ctx->default_font;
    }
    e->path = SDL_strdup(path);
    if (!e->path) {
        SDL_free(e);
        return ctx->default_font;
    }
    e->atlas = fontatlas_new(ctx->renderer, path);
    e->next = *bucket;
    *bucket = e;
    return e->atlas ? e->atlas : ctx->default_font;
}

FontEntry **font_map_allocate(void) { return allocate_buckets<FontEntry>(FONT_MAP_BUCKETS); }

void font_map_delete(FontEntry **map) {
    if (!map) {
        return;
    }
    for (int i = 0; i < FONT_MAP_BUCKETS; ++i) {
        FontEntry *e = map[i];
        while (e) {
            FontEntry *next = e->next;
            fontatlas_delete(e->atlas);
            SDL_free(e->path);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(map);
}

}  // extern "C"

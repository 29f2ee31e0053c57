/*
 * Looks up textures, cursors and fonts by name in three NameMaps, creating an entry on the first
 * lookup and loading its resource then. Each entry type begins with its NameMapNode, so a node
 * from the map is cast straight to its entry, and a null node casts to a null entry.
 * lookup_texture builds on lookup_texture_no_fallback, which remembers the last entry it found. On
 * failure the callers answer with a fallback (the checkerboard, SDL's default cursor, the default
 * font) instead of null. The delete functions hand name_map_free one release callback per kind,
 * which frees the SDL object or atlas each entry holds.
 */
#include "render/resource_maps.h"

#include <stddef.h>

#include "config/log.h"
#include "render/font_atlas.h"
#include "render/image.h"
#include "render/measure.h"
#include "render/render_context.h"

namespace {

// The casts below hold only while the node is the first member; a reordered entry struct stops
// compiling here instead of reading the wrong bytes.
static_assert(offsetof(TextureEntry, node) == 0, "a texture entry starts with its map node");
static_assert(offsetof(CursorEntry, node) == 0, "a cursor entry starts with its map node");
static_assert(offsetof(FontEntry, node) == 0, "a font entry starts with its map node");

TextureEntry *texture_entry(NameMapNode *node) { return reinterpret_cast<TextureEntry *>(node); }
CursorEntry *cursor_entry(NameMapNode *node) { return reinterpret_cast<CursorEntry *>(node); }
FontEntry *font_entry(NameMapNode *node) { return reinterpret_cast<FontEntry *>(node); }

// The pitch is w * 4 because ABGR8888 has four bytes per pixel; a failed pixel copy destroys the
// texture, so callers get either a filled texture or null.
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

// The entry for a name in a map made on first use; null on a null name or allocation failure.
NameMapNode *find_or_insert(NameMap *map, uint32_t bucket_count, const char *name, size_t entry_size) {
    // Buckets are allocated on the first lookup with this map's bucket count; if that allocation
    // fails the lookup answers null.
    if (!name || (!map->buckets && !name_map_init(map, bucket_count))) {
        return nullptr;
    }
    NameMapNode *node = name_map_find(map, name);
    // Inserting only on a miss keeps one entry per name, so later lookups and the cached last
    // entry share the same memory.
    return node ? node : name_map_insert(map, name, entry_size);
}

// name_map_free calls this for each entry; it releases only what the entry points to and leaves
// the entry and its name to the map.
void release_texture(NameMapNode *node) {
    TextureEntry *e = texture_entry(node);
    if (e->texture) {
        SDL_DestroyTexture(e->texture);
    }
    SDL_free(e->managed_pixels);
}

void release_cursor(NameMapNode *node) {
    CursorEntry *e = cursor_entry(node);
    if (e->cursor) {
        SDL_FreeCursor(e->cursor);
    }
}

void release_font(NameMapNode *node) { fontatlas_delete(font_entry(node)->atlas); }

}  // namespace

extern "C" {

TextureEntry *lookup_texture_no_fallback(RenderContext *ctx, const char *name) {
    if (!ctx || !name) {
        return nullptr;
    }
    TextureEntry *last = ctx->last_texture_entry;
    // A repeated name skips hashing; the bucket test keeps the cache from answering for a map that
    // has no buckets.
    if (last && ctx->texture_map.buckets && SDL_strcmp(last->node.name, name) == 0) {
        return last;
    }
    TextureEntry *e = texture_entry(find_or_insert(&ctx->texture_map, TEXTURE_MAP_BUCKETS, name, sizeof(TextureEntry)));
    if (e) {
        // A failed lookup leaves the previously cached entry in place.
        ctx->last_texture_entry = e;
    }
    return e;
}

TextureRef lookup_texture(RenderContext *ctx, const char *name) {
    TextureRef ref{};
    TextureEntry *e = lookup_texture_no_fallback(ctx, name);
    if (e && !e->texture) {
        if (e->managed_pixels) {
            // An entry with managed pixels was dropped by a device reset: its stored width and
            // height are reused, and if the upload fails the fallback is drawn and the next lookup
            // tries again.
            e->texture = upload_static(ctx->renderer, e->managed_pixels, e->width, e->height);
            if (e->texture) {
                log_spam("Render", "Reuploaded managed pixels for '%s' after device reset", e->node.name);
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
            // On failure the size is 0x0, which is also what measure_sprite_register is given
            // below.
            e->width = e->texture ? w : 0;
            e->height = e->texture ? h : 0;
            // Whatever the entry held before, a file load makes it an image and re-arms its
            // one-time bounds and transience warnings.
            e->kind = TEXTURE_KIND_IMAGE;
            e->warned_out_of_bounds = 0;
            e->warned_not_transient = 0;
            // Frame plus one lets 0 mean no failure: a failure in frame 0 stores 1, later lookups
            // in frame 0 see 1 == 0 + 1 and skip, and in frame 1 the test 1 != 2 lets the file be
            // tried again.
            e->failed_frame = e->texture ? 0 : ctx->frame_counter + 1;
            if (!e->texture && !e->warned_missing) {
                // Once per path: the checkerboard on screen says the rest.
                e->warned_missing = 1;
                log_warn("Render", "Sprite '%s' could not be loaded (%s): drawing a checkerboard in its place.", name,
                         SDL_GetError());
            }
            measure_sprite_register(e->node.name, e->width, e->height);
        }
    }
    // A real texture comes back with its entry, kind and size; only the fallback has a null entry.
    if (e && e->texture) {
        ref.kind = e->kind;
        ref.texture = e->texture;
        ref.entry = e;
        ref.width = e->width;
        ref.height = e->height;
        return ref;
    }
    ref.kind = TEXTURE_KIND_IMAGE;
    // Null when there is no context or when the checkerboard itself could not be made.
    ref.texture = ctx ? ctx->fallback_texture : nullptr;
    ref.entry = nullptr;
    ref.width = 256;
    ref.height = 256;
    return ref;
}

void texture_map_delete(NameMap *map) { name_map_free(map, release_texture); }

void texture_map_delete_all(RenderContext *ctx) {
    if (ctx) {
        // Cleared before the map is freed, so no pointer into freed entries outlives the map.
        ctx->last_texture_entry = nullptr;
        texture_map_delete(&ctx->texture_map);
    }
}

CursorEntry *lookup_cursor_no_fallback(RenderContext *ctx, const char *name) {
    if (!ctx) {
        return nullptr;
    }
    return cursor_entry(find_or_insert(&ctx->cursor_map, CURSOR_MAP_BUCKETS, name, sizeof(CursorEntry)));
}

// The hot spot counts only when the cursor is created; afterwards the cached cursor is returned
// whatever hot spot is passed. An image that fails to load leaves the entry without a cursor, so
// the file is read again on the next call.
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
    // The surface wraps the loaded pixels without copying them, so it is freed before free_image
    // releases the buffer.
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
    // Each id becomes its own key in the same map as the image cursors; 32 bytes hold the prefix
    // and any int.
    SDL_snprintf(key, sizeof key, "$MLVEX$%d", id);
    CursorEntry *e = lookup_cursor_no_fallback(ctx, key);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (!e->cursor) {
        // A failed creation leaves the cursor null, so the next call for this id tries again.
        e->cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(id));
    }
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

void cursor_map_delete(NameMap *map) { name_map_free(map, release_cursor); }

FontAtlas *lookup_font(RenderContext *ctx, const char *path) {
    if (!ctx) {
        return nullptr;
    }
    // Without buckets (their allocation failed) every font is the default one.
    if (!path || !ctx->font_map.buckets || SDL_strcmp(path, RENDER_DEFAULT_FONT) == 0) {
        return ctx->default_font;
    }
    // The font map gets its buckets with the context, so this path finds and inserts directly
    // instead of going through find_or_insert.
    FontEntry *e = font_entry(name_map_find(&ctx->font_map, path));
    if (!e) {
        e = font_entry(name_map_insert(&ctx->font_map, path, sizeof(FontEntry)));
        if (!e) {
            return ctx->default_font;
        }
        // Linked even when loading fails: a broken font is tried once.
        e->atlas = fontatlas_new(ctx->renderer, path);
        if (!e->atlas) {
            log_warn("Render", "Font '%s' could not be loaded (%s): using the default font instead.", path,
                     SDL_GetError());
        }
    }
    // A font that failed to load keeps its entry with a null atlas and is answered by the default
    // font from then on.
    return e->atlas ? e->atlas : ctx->default_font;
}

int font_map_allocate(NameMap *map) { return name_map_init(map, FONT_MAP_BUCKETS); }

void font_map_delete(NameMap *map) { name_map_free(map, release_font); }

}  // extern "C"

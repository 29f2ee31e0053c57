// The render thread's resource maps: textures and render targets (one name
// space), cursors and fonts, each looked up by name every time it is drawn and
// loaded on first use.
#ifndef MLK_RENDER_RESOURCE_MAPS_H
#define MLK_RENDER_RESOURCE_MAPS_H

#include <SDL.h>
#include <stdint.h>

#include "render/name_map.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RenderContext;
struct FontAtlas;

#define TEXTURE_MAP_BUCKETS 256
#define FONT_MAP_BUCKETS 256
#define CURSOR_MAP_BUCKETS 16

typedef enum TextureKind {
    TEXTURE_KIND_IMAGE = 0,          // from a file or a pixel array
    TEXTURE_KIND_RENDER_TARGET = 1,
} TextureKind;

typedef struct TextureEntry {
    NameMapNode node;                // the name (sprite path, render-target or pixel-array name)
    SDL_Texture *texture;            // null when not loaded, failed, or dropped after a reset
    int32_t kind;
    int32_t width, height;           // pixels (render targets: the scaled size)
    int32_t warned_out_of_bounds;
    int32_t warned_not_transient;
    int32_t warned_missing;  // the file could not be loaded, and the log said so once
    int32_t last_frame;              // render frame this target was last drawn to
    uint8_t *managed_pixels;         // RGBA copy that survives a device reset, or null
    uint32_t managed_capacity;
    uint64_t failed_frame;           // render frame + 1 of the last failed file load (0: none)
} TextureEntry;

typedef struct TextureRef {
    int32_t kind;
    SDL_Texture *texture;
    TextureEntry *entry;             // null for the fallback
    int32_t width, height;
} TextureRef;

typedef struct CursorEntry {
    NameMapNode node;                // the image path, or "$MLVEX$<id>" for a system cursor
    SDL_Cursor *cursor;
} CursorEntry;

typedef struct FontEntry {
    NameMapNode node;                // the font path
    struct FontAtlas *atlas;         // null when the font could not be loaded
} FontEntry;

// The entry for a name, created (empty) when absent; never loads. Null on a null name or allocation failure.
TextureEntry *lookup_texture_no_fallback(struct RenderContext *ctx, const char *name);
// A drawable texture for a name: cached, re-uploaded from the managed copy, or
// loaded from the file; the checkerboard fallback (256x256, entry null) otherwise.
TextureRef lookup_texture(struct RenderContext *ctx, const char *name);
// Frees every entry (texture, managed copy, name) and the buckets; null is ignored.
// A map held by a render context is deleted with texture_map_delete_all.
void texture_map_delete(NameMap *map);
// Deletes the context's texture map and forgets its last lookup; null is ignored.
void texture_map_delete_all(struct RenderContext *ctx);

// The cursor entry for a name, created when absent; null on a null name or allocation failure.
CursorEntry *lookup_cursor_no_fallback(struct RenderContext *ctx, const char *name);
// The cursor made from an image (hot spot used on first creation only); SDL's default cursor on any failure.
SDL_Cursor *lookup_cursor(struct RenderContext *ctx, const char *path, int hot_x, int hot_y);
// The system cursor with that id, created once; SDL's default cursor on failure.
SDL_Cursor *lookup_system_cursor(struct RenderContext *ctx, int id);
// Frees every cursor and entry and the buckets; null is ignored.
void cursor_map_delete(NameMap *map);

// The atlas for a font path (loaded once, failures answered by the default font); null path: the default font.
struct FontAtlas *lookup_font(struct RenderContext *ctx, const char *path);
// Gives an unallocated font map its empty buckets; 1, or 0 (SDL error set) on failure.
int font_map_allocate(NameMap *map);
// Deletes every atlas and entry and the buckets; null is ignored.
void font_map_delete(NameMap *map);

#ifdef __cplusplus
}
#endif

#endif

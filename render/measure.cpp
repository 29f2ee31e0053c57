/*
 * Answers size questions from two lock-guarded maps, apart from the render thread's resources.
 * Text is measured with font atlases loaded on demand by path, and the default font stands in for
 * any path that failed. Sprite sizes come from a second map that the render thread fills through
 * the register and forget calls; when a name is missing, the image file's header is probed
 * instead. Each reset swaps its map for an empty one under the lock and frees the old entries
 * after releasing it, so the next call builds a fresh map on first use.
 */
#include "render/measure.h"

#include <SDL.h>
#include <pthread.h>
#include <stddef.h>

#include "render/font_atlas.h"
#include "render/image.h"
#include "render/name_map.h"

namespace {

// ---- measuring fonts ------------------------------------------------------------

constexpr uint32_t kFontBuckets = 16;

// A font as loaded for measuring; atlas null when the file could not be loaded.
struct MeasureFont {
    NameMapNode node;  // the font path
    FontAtlas *atlas;
};
// Each lookup casts a NameMapNode pointer straight to the entry, which is only valid while the
// node sits at offset zero.
static_assert(offsetof(MeasureFont, node) == 0, "a measuring font starts with its map node");

// Guards fonts, which has no buckets until the first font_entry call and again after
// measure_text_reset.
pthread_mutex_t font_lock = PTHREAD_MUTEX_INITIALIZER;
NameMap fonts;

void release_font(NameMapNode *node) { fontatlas_delete(reinterpret_cast<MeasureFont *>(node)->atlas); }

// The entry for a path, loading it on first use; null only when out of memory.
MeasureFont *font_entry(const char *path) {
    // Callers hold font_lock; the map is made on first use and again after a reset.
    if (!fonts.buckets && !name_map_init(&fonts, kFontBuckets)) {
        return nullptr;
    }
    if (NameMapNode *node = name_map_find(&fonts, path)) {
        return reinterpret_cast<MeasureFont *>(node);
    }
    auto *f = reinterpret_cast<MeasureFont *>(name_map_insert(&fonts, path, sizeof(MeasureFont)));
    // A failed load still leaves an entry whose atlas is null, so a bad path is found on later
    // calls and never loaded again.
    if (f) {
        // No renderer: the atlas reads its font tables and never makes a texture.
        f->atlas = fontatlas_new(nullptr, path);
    }
    return f;
}

FontAtlas *font_for(const char *path) {
    if (path) {
        // A null path, an entry that could not be allocated, or a font that failed to load all end
        // at the default font; if that font also failed, the result is null.
        if (MeasureFont *f = font_entry(path); f && f->atlas) {
            return f->atlas;
        }
    }
    MeasureFont *fallback = font_entry(MEASURE_DEFAULT_FONT);
    return fallback ? fallback->atlas : nullptr;
}

// ---- sprite sizes ----------------------------------------------------------------

constexpr uint32_t kSizeBuckets = 256;

struct SpriteSize {
    NameMapNode node;  // the texture's name
    int32_t width, height;
};
static_assert(offsetof(SpriteSize, node) == 0, "a sprite size starts with its map node");

pthread_mutex_t size_lock = PTHREAD_MUTEX_INITIALIZER;
NameMap sizes;

}  // namespace

extern "C" {

int measure_text(const char *font_path, const char *text, float size, float *width, float *height) {
    pthread_mutex_lock(&font_lock);
    FontAtlas *atlas = font_for(font_path);
    float w = 0.0f;
    float h = 0.0f;
    if (atlas) {
        fontatlas_calcstringrect_uncached(atlas, text ? text : "", &w, &h, size);
    }
    pthread_mutex_unlock(&font_lock);
    if (width) {
        *width = w;
    }
    if (height) {
        *height = h;
    }
    return atlas ? 1 : 0;
}

void measure_text_reset(void) {
    pthread_mutex_lock(&font_lock);
    // The atlases are freed after the lock is released, so other measurements wait only for the
    // swap.
    NameMap gone = fonts;
    fonts = NameMap{};
    pthread_mutex_unlock(&font_lock);
    name_map_free(&gone, release_font);
}

int measure_sprite(const char *path, int32_t *width, int32_t *height) {
    if (!path) {
        return 0;
    }
    int32_t w = 0;
    int32_t h = 0;
    bool found = false;
    pthread_mutex_lock(&size_lock);
    if (const auto *s = reinterpret_cast<const SpriteSize *>(name_map_find(&sizes, path))) {
        w = s->width;
        h = s->height;
        found = true;
    }
    pthread_mutex_unlock(&size_lock);
    // Header sizes are not stored, so an unregistered texture is probed on every call; a zero or
    // negative side counts as unknown.
    if (!found) {
        int iw = 0;
        int ih = 0;
        found = load_image_only_dimensions(path, &iw, &ih) != 0 && iw > 0 && ih > 0;
        w = iw;
        h = ih;
    }
    // On failure the outputs are left untouched.
    if (found) {
        if (width) {
            *width = w;
        }
        if (height) {
            *height = h;
        }
    }
    return found ? 1 : 0;
}

void measure_sprite_register(const char *name, int32_t width, int32_t height) {
    // A non-positive size is taken as no size, and any earlier registration is removed.
    if (!name || width <= 0 || height <= 0) {
        measure_sprite_forget(name);
        return;
    }
    pthread_mutex_lock(&size_lock);
    // The name is looked up before inserting, because name_map_insert would add a duplicate rather
    // than update the entry.
    auto *s = reinterpret_cast<SpriteSize *>(name_map_find(&sizes, name));
    if (!s && (sizes.buckets || name_map_init(&sizes, kSizeBuckets))) {
        s = reinterpret_cast<SpriteSize *>(name_map_insert(&sizes, name, sizeof(SpriteSize)));
    }
    // Without an entry the size is read from the file's header instead.
    if (s) {
        s->width = width;
        s->height = height;
    }
    pthread_mutex_unlock(&size_lock);
}

void measure_sprite_forget(const char *name) {
    if (!name) {
        return;
    }
    pthread_mutex_lock(&size_lock);
    name_map_remove(&sizes, name, nullptr);
    pthread_mutex_unlock(&size_lock);
}

void measure_sprite_reset(void) {
    pthread_mutex_lock(&size_lock);
    NameMap gone = sizes;
    sizes = NameMap{};
    pthread_mutex_unlock(&size_lock);
    name_map_free(&gone, nullptr);
}

}  // extern "C"

#include "render/measure.h"

#include <SDL.h>
#include <pthread.h>

#include "render/font_atlas.h"
#include "render/image.h"
#include "render/resource_maps.h"

namespace {

// ---- measuring fonts ------------------------------------------------------------

// A font as loaded for measuring; atlas null when the file could not be loaded.
struct MeasureFont {
    char *path;
    FontAtlas *atlas;
    MeasureFont *next;
};

pthread_mutex_t font_lock = PTHREAD_MUTEX_INITIALIZER;
MeasureFont *fonts = nullptr;

// The entry for a path, loading it on first use; null only when out of memory.
MeasureFont *font_entry(const char *path) {
    for (MeasureFont *f = fonts; f; f = f->next) {
        if (SDL_strcmp(f->path, path) == 0) {
            return f;
        }
    }
    auto *f = static_cast<MeasureFont *>(SDL_calloc(1, sizeof(MeasureFont)));
    if (!f) {
        return nullptr;
    }
    f->path = SDL_strdup(path);
    if (!f->path) {
        SDL_free(f);
        return nullptr;
    }
    // No renderer: the atlas reads its font tables and never makes a texture.
    f->atlas = fontatlas_new(nullptr, path);
    f->next = fonts;
    fonts = f;
    return f;
}

FontAtlas *font_for(const char *path) {
    if (path) {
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
    char *name;
    int32_t width, height;
    SpriteSize *next;
};

pthread_mutex_t size_lock = PTHREAD_MUTEX_INITIALIZER;
SpriteSize *sizes[kSizeBuckets];

SpriteSize **bucket_of(const char *name) { return &sizes[resource_map_hash(name) & (kSizeBuckets - 1)]; }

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
    MeasureFont *f = fonts;
    fonts = nullptr;
    pthread_mutex_unlock(&font_lock);
    while (f) {
        MeasureFont *next = f->next;
        fontatlas_delete(f->atlas);
        SDL_free(f->path);
        SDL_free(f);
        f = next;
    }
}

int measure_sprite(const char *path, int32_t *width, int32_t *height) {
    if (!path) {
        return 0;
    }
    int32_t w = 0;
    int32_t h = 0;
    bool found = false;
    pthread_mutex_lock(&size_lock);
    for (SpriteSize *s = *bucket_of(path); s; s = s->next) {
        if (SDL_strcmp(s->name, path) == 0) {
            w = s->width;
            h = s->height;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&size_lock);
    if (!found) {
        int iw = 0;
        int ih = 0;
        found = load_image_only_dimensions(path, &iw, &ih) != 0 && iw > 0 && ih > 0;
        w = iw;
        h = ih;
    }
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
    if (!name || width <= 0 || height <= 0) {
        measure_sprite_forget(name);
        return;
    }
    pthread_mutex_lock(&size_lock);
    SpriteSize **bucket = bucket_of(name);
    SpriteSize *s = *bucket;
    while (s && SDL_strcmp(s->name, name) != 0) {
        s = s->next;
    }
    if (!s) {
        s = static_cast<SpriteSize *>(SDL_calloc(1, sizeof(SpriteSize)));
        char *copy = s ? SDL_strdup(name) : nullptr;
        if (!copy) {
            // Without an entry the size is read from the file's header instead.
            SDL_free(s);
            pthread_mutex_unlock(&size_lock);
            return;
        }
        s->name = copy;
        s->next = *bucket;
        *bucket = s;
    }
    s->width = width;
    s->height = height;
    pthread_mutex_unlock(&size_lock);
}

void measure_sprite_forget(const char *name) {
    if (!name) {
        return;
    }
    SpriteSize *gone = nullptr;
    pthread_mutex_lock(&size_lock);
    for (SpriteSize **link = bucket_of(name); *link; link = &(*link)->next) {
        if (SDL_strcmp((*link)->name, name) == 0) {
            gone = *link;
            *link = gone->next;
            break;
        }
    }
    pthread_mutex_unlock(&size_lock);
    if (gone) {
        SDL_free(gone->name);
        SDL_free(gone);
    }
}

void measure_sprite_reset(void) {
    pthread_mutex_lock(&size_lock);
    for (uint32_t i = 0; i < kSizeBuckets; ++i) {
        SpriteSize *s = sizes[i];
        sizes[i] = nullptr;
        while (s) {
            SpriteSize *next = s->next;
            SDL_free(s->name);
            SDL_free(s);
            s = next;
        }
    }
    pthread_mutex_unlock(&size_lock);
}

}  // extern "C"

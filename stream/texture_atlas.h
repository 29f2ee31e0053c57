// The texture atlas map: for a sprite path, the texture to use at each of the
// seven resolution tiers. Built once at start-up from the runtime's atlas Hash.
#ifndef MLK_STREAM_TEXTURE_ATLAS_H
#define MLK_STREAM_TEXTURE_ATLAS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEXTURE_ATLAS_TIERS 7   // 100, 125, 150, 200, 250, 300, 400 per cent

typedef struct TextureAtlasVariant {
    const char *path;      // owned by the map
    int64_t scale_enum;
} TextureAtlasVariant;

typedef struct TextureAtlasValue {
    int found;
    TextureAtlasVariant variants[TEXTURE_ATLAS_TIERS];
} TextureAtlasValue;

// Adds or replaces the entry for a sprite path, copying every text; 0 on allocation failure.
int texture_atlas_map_put(const char *key, const TextureAtlasValue *value);
// Copies the entry for a sprite path into out (found 0 when there is none).
void texture_atlas_map_get(const char *key, TextureAtlasValue *out);
// Number of entries.
int texture_atlas_map_count(void);
// Frees every entry.
void texture_atlas_map_clear(void);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Keeps one process-wide map from a string key to a value of per-tier paths and scales. Entries
 * sit in 256 singly linked chains chosen by an FNV-1a hash of the key. Put copies the key and
 * every non-null path into SDL-allocated memory and replaces any entry with the same key. Get
 * hands back pointers into that stored memory, which hold only until the key is replaced or the
 * map is cleared.
 */
#include "stream/texture_atlas.h"

#include <SDL.h>

namespace {

struct Entry {
    char *key;
    char *paths[TEXTURE_ATLAS_TIERS];
    int64_t scales[TEXTURE_ATLAS_TIERS];
    Entry *next;
};

constexpr uint32_t kBuckets = 256;
Entry *buckets[kBuckets];
int entry_count = 0;

uint32_t hash_text(const char *s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) {
        h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    }
    return h;
}

void free_entry(Entry *e) {
    SDL_free(e->key);
    for (char *p : e->paths) {
        SDL_free(p);
    }
    SDL_free(e);
}

}  // namespace

extern "C" {

int texture_atlas_map_put(const char *key, const TextureAtlasValue *value) {
    if (!key || !value) {
        return 0;
    }
    auto *e = static_cast<Entry *>(SDL_calloc(1, sizeof(Entry)));
    if (!e || !(e->key = SDL_strdup(key))) {
        SDL_free(e);
        SDL_OutOfMemory();
        return 0;
    }
    for (int i = 0; i < TEXTURE_ATLAS_TIERS; ++i) {
        const char *p = value->variants[i].path;
        e->scales[i] = value->variants[i].scale_enum;
        // A failure partway frees the paths already copied; the slots not yet reached are still
        // null from calloc.
        if (p && !(e->paths[i] = SDL_strdup(p))) {
            free_entry(e);
            SDL_OutOfMemory();
            return 0;
        }
    }
    Entry **slot = &buckets[hash_text(key) % kBuckets];
    for (Entry **it = slot; *it; it = &(*it)->next) {
        if (SDL_strcmp((*it)->key, key) == 0) {
            // Replacing keeps the entry's place in its chain and leaves entry_count unchanged,
            // since the key was already counted.
            Entry *old = *it;
            e->next = old->next;
            *it = e;
            free_entry(old);
            return 1;
        }
    }
    e->next = *slot;
    *slot = e;
    ++entry_count;
    return 1;
}

void texture_atlas_map_get(const char *key, TextureAtlasValue *out) {
    // out must not be null; for a null or unknown key found stays 0 and variants are left
    // untouched.
    out->found = 0;
    if (!key) {
        return;
    }
    for (Entry *e = buckets[hash_text(key) % kBuckets]; e; e = e->next) {
        if (SDL_strcmp(e->key, key) == 0) {
            out->found = 1;
            for (int i = 0; i < TEXTURE_ATLAS_TIERS; ++i) {
                out->variants[i].path = e->paths[i];
                out->variants[i].scale_enum = e->scales[i];
            }
            return;
        }
    }
}

int texture_atlas_map_count(void) { return entry_count; }

void texture_atlas_map_clear(void) {
    for (Entry *&head : buckets) {
        while (head) {
            Entry *next = head->next;
            free_entry(head);
            head = next;
        }
    }
    entry_count = 0;
}

}  // extern "C"

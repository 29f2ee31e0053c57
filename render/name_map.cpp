/*
 * Implements the chained string map: keys hash to a bucket by masking, and lookups walk one chain
 * comparing whole strings. Each entry is one zeroed allocation whose first part is the node.
 * Insert never checks for an existing key, so the newest entry of a name shadows older ones in
 * find and remove.
 */
#include "render/name_map.h"

#include <SDL.h>

namespace {

// release runs before the name is freed, so it can still read node->name.
void free_node(NameMapNode *node, NameMapRelease release) {
    if (release) {
        release(node);
    }
    SDL_free(node->name);
    SDL_free(node);
}

}  // namespace

extern "C" {

uint32_t name_map_hash(const char *key) {
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        // The arithmetic wraps modulo 2^32; for "a", 5381 x 33 = 177573, and exclusive-or with 97
        // gives 177604.
        h = (h * 33) ^ *p;
    }
    return h;
}

int name_map_init(NameMap *map, uint32_t bucket_count) {
    // Zero is rejected first, since zero minus one would wrap; 16 passes (16 & 15 = 0), while 12
    // fails (12 & 11 = 8).
    if (!map || bucket_count == 0 || (bucket_count & (bucket_count - 1)) != 0) {
        SDL_SetError("A name map needs a power of two buckets, not %u", bucket_count);
        return 0;
    }
    auto **buckets = static_cast<NameMapNode **>(SDL_calloc(bucket_count, sizeof(NameMapNode *)));
    if (!buckets) {
        SDL_OutOfMemory();
        return 0;
    }
    map->buckets = buckets;
    map->bucket_count = bucket_count;
    return 1;
}

// For a power of two, masking by count minus one gives the remainder: 177604 & 15 = 4.
uint32_t name_map_bucket(uint32_t bucket_count, const char *key) { return name_map_hash(key) & (bucket_count - 1); }

NameMapNode *name_map_find(const NameMap *map, const char *name) {
    if (!map || !map->buckets || !name) {
        return nullptr;
    }
    for (NameMapNode *n = map->buckets[name_map_bucket(map->bucket_count, name)]; n; n = n->next) {
        if (SDL_strcmp(n->name, name) == 0) {
            return n;
        }
    }
    return nullptr;
}

NameMapNode *name_map_insert(NameMap *map, const char *name, size_t entry_size) {
    if (!map || !map->buckets || !name || entry_size < sizeof(NameMapNode)) {
        SDL_InvalidParamError("map");
        return nullptr;
    }
    // calloc zeroes the entry's own fields, so callers read zero until they set them.
    auto *node = static_cast<NameMapNode *>(SDL_calloc(1, entry_size));
    char *copy = node ? SDL_strdup(name) : nullptr;
    if (!copy) {
        SDL_free(node);
        SDL_OutOfMemory();
        return nullptr;
    }
    NameMapNode **bucket = &map->buckets[name_map_bucket(map->bucket_count, name)];
    node->name = copy;
    node->next = *bucket;
    *bucket = node;
    return node;
}

void name_map_for_each(const NameMap *map, NameMapVisit visit, void *userdata) {
    if (!map || !map->buckets || !visit) {
        return;
    }
    for (uint32_t i = 0; i < map->bucket_count; ++i) {
        // n->next is read after visit returns, so visit must not unlink or free the node it is
        // given.
        for (NameMapNode *n = map->buckets[i]; n; n = n->next) {
            visit(n, userdata);
        }
    }
}

int name_map_remove(NameMap *map, const char *name, NameMapRelease release) {
    if (!map || !map->buckets || !name) {
        return 0;
    }
    // Walking links rather than nodes unlinks a chain head and a middle node the same way; only
    // the first, newest match is removed.
    for (NameMapNode **link = &map->buckets[name_map_bucket(map->bucket_count, name)]; *link; link = &(*link)->next) {
        NameMapNode *node = *link;
        if (SDL_strcmp(node->name, name) == 0) {
            *link = node->next;
            free_node(node, release);
            return 1;
        }
    }
    return 0;
}

void name_map_free(NameMap *map, NameMapRelease release) {
    if (!map || !map->buckets) {
        return;
    }
    for (uint32_t i = 0; i < map->bucket_count; ++i) {
        NameMapNode *n = map->buckets[i];
        while (n) {
            NameMapNode *next = n->next;
            free_node(n, release);
            n = next;
        }
    }
    SDL_free(map->buckets);
    map->buckets = nullptr;
    map->bucket_count = 0;
}

}  // extern "C"

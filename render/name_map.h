// String-keyed maps of entries made on first use: the render thread's texture,
// cursor and font maps, and the measuring side's fonts and sprite sizes.
//
// A fixed array of buckets, each a chain with the newest entry at its head;
// keys are compared byte for byte. Each entry type embeds a NameMapNode as its
// first member, so one allocation holds the node and the entry's own fields.
// The map owns the entries and their key copies; a release callback frees
// whatever an entry holds beyond them. Nothing here locks.
#ifndef MLK_RENDER_NAME_MAP_H
#define MLK_RENDER_NAME_MAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NameMapNode {
    char *name;                // private copy of the key
    struct NameMapNode *next;  // bucket chain, newest first
} NameMapNode;

typedef struct NameMap {
    NameMapNode **buckets;     // null until name_map_init
    uint32_t bucket_count;     // a power of two
} NameMap;

// Frees what an entry holds beyond its node (the map frees the name and the entry).
typedef void (*NameMapRelease)(NameMapNode *node);
typedef void (*NameMapVisit)(NameMapNode *node, void *userdata);

// djb2 with exclusive-or over the key's bytes, taken as unsigned.
uint32_t name_map_hash(const char *key);
// Allocates bucket_count (a power of two) empty buckets; 1, or 0 (SDL error set) on failure or a bad count.
int name_map_init(NameMap *map, uint32_t bucket_count);
// The bucket index of a key in a map of bucket_count buckets.
uint32_t name_map_bucket(uint32_t bucket_count, const char *key);
// The entry for a name, or null (also for a null name and a map without buckets).
NameMapNode *name_map_find(const NameMap *map, const char *name);
// A new zeroed entry of entry_size bytes holding a copy of name, linked at the
// head of its bucket; an existing entry of that name is not looked for. Null
// (SDL error set) on a null name, a map without buckets or allocation failure,
// with nothing linked.
NameMapNode *name_map_insert(NameMap *map, const char *name, size_t entry_size);
// Calls visit for every entry, bucket by bucket, newest first within a bucket.
void name_map_for_each(const NameMap *map, NameMapVisit visit, void *userdata);
// Unlinks the entry for a name and frees it (release first, unless null); 1 if there was one.
int name_map_remove(NameMap *map, const char *name, NameMapRelease release);
// Frees every entry (release first, unless null) and the buckets; the map is left without buckets.
void name_map_free(NameMap *map, NameMapRelease release);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Packs 64-bit values, ints, floats and length-prefixed byte runs into a growable buffer, then
 * reads them back in the same order through a read cursor that is separate from the write end.
 * Every pack goes through writable and grow, which double the capacity and set the sticky error
 * flag on overflow or allocation failure; once that flag is set, every later pack returns 0 and
 * eos reports the end. Freed streams go onto a singly linked pool guarded by one SDL mutex.
 * threadstream_init must run before pooling takes effect, and threadstream_quit frees only the
 * streams sitting in the pool.
 */
#include "stream/threadstream.h"

#include <SDL.h>
#include <string.h>

namespace {

// Null until threadstream_init succeeds and again after quit; allocate and free test it to decide
// whether to use the pool at all.
SDL_mutex *pool_mutex = nullptr;
// Head of the free list, linked through each stream's next field; outside init and quit it is
// touched only under pool_mutex.
Threadstream *pool_head = nullptr;
// Returned by the buffer readers on failure, so a caller reading text always gets a terminated
// empty string rather than a pointer past the data.
const char empty_text[1] = {0};

// Grows the buffer (by doubling) so that `need` bytes fit.
int grow(Threadstream *s, uint64_t need) {
    if (need <= s->capacity) {
        return 1;
    }
    // A zero capacity starts from the initial size; for example, capacity 1024 and need 3000
    // doubles to 2048 and then 4096.
    uint64_t cap = s->capacity ? s->capacity : THREADSTREAM_INITIAL_CAPACITY;
    while (cap < need) {
        // Stops before the shift would wrap past UINT64_MAX.
        if (cap > (UINT64_MAX >> 1)) {
            s->error = 1;
            return 0;
        }
        cap <<= 1;
    }
    // Where size_t is narrower than uint64_t, not every capacity can be passed to realloc, so it
    // is checked first.
    if (cap > SIZE_MAX) {
        s->error = 1;
        return 0;
    }
    void *data = SDL_realloc(s->data, static_cast<size_t>(cap));
    if (!data) {
        s->error = 1;
        return 0;
    }
    s->data = static_cast<uint8_t *>(data);
    // Buffers start zero-filled and stay so as they grow, so a fresh stream's
    // padding bytes are the same on every run.
    SDL_memset(s->data + s->capacity, 0, static_cast<size_t>(cap - s->capacity));
    // Capacity is updated only after the memset, because the memset starts at the old capacity.
    s->capacity = cap;
    return 1;
}

int writable(Threadstream *s, uint64_t n) {
    if (!s || s->error) {
        return 0;
    }
    // Checked before adding, so size + n cannot wrap around and appear to fit.
    if (n > UINT64_MAX - s->size) {
        s->error = 1;
        return 0;
    }
    return grow(s, s->size + n);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint64_t align4(uint64_t v) { return (v + 3) & ~static_cast<uint64_t>(3); }

}  // namespace

extern "C" {

int threadstream_init(void) {
    pool_head = nullptr;
    pool_mutex = SDL_CreateMutex();
    return pool_mutex ? 1 : 0;
}

void threadstream_quit(void) {
    // Frees without taking pool_mutex, so no other thread may allocate or free streams while this
    // runs.
    Threadstream *s = pool_head;
    while (s) {
        Threadstream *next = s->next;
        SDL_free(s->data);
        SDL_free(s);
        s = next;
    }
    pool_head = nullptr;
    if (pool_mutex) {
        SDL_DestroyMutex(pool_mutex);
        pool_mutex = nullptr;
    }
}

Threadstream *threadstream_allocate(void) {
    Threadstream *s = nullptr;
    if (pool_mutex) {
        SDL_LockMutex(pool_mutex);
        s = pool_head;
        if (s) {
            // Pops the head under the lock and clears next, so a held stream has a null link.
            pool_head = s->next;
            s->next = nullptr;
        }
        SDL_UnlockMutex(pool_mutex);
    }
    // A reused stream keeps its old buffer and capacity; free has already zeroed size, read_pos
    // and error.
    if (s) {
        return s;
    }
    // calloc zeroes every field, so size, read_pos, error and next all start at 0.
    s = static_cast<Threadstream *>(SDL_calloc(1, sizeof(Threadstream)));
    if (!s) {
        return nullptr;
    }
    s->data = static_cast<uint8_t *>(SDL_calloc(1, THREADSTREAM_INITIAL_CAPACITY));
    if (!s->data) {
        SDL_free(s);
        return nullptr;
    }
    s->capacity = THREADSTREAM_INITIAL_CAPACITY;
    return s;
}

void threadstream_free(Threadstream *s) {
    if (!s) {
        return;
    }
    // Reset before pooling so that the next owner starts with an empty stream; data and capacity
    // are kept.
    s->error = 0;
    s->read_pos = 0;
    s->size = 0;
    if (!pool_mutex) {
        // No pool (before start-up or after shutdown): release it outright.
        SDL_free(s->data);
        SDL_free(s);
        return;
    }
    SDL_LockMutex(pool_mutex);
    s->next = pool_head;
    pool_head = s;
    SDL_UnlockMutex(pool_mutex);
}

// Grows capacity without changing size, so packs that fit in the claimed n bytes will not
// reallocate.
int threadstream_claim_space(Threadstream *s, uint64_t n) { return writable(s, n); }

int threadstream_pack_size_t(Threadstream *s, uint64_t value) {
    if (!writable(s, 8)) {
        return 0;
    }
    // memcpy avoids an unaligned store; the bytes are stored in host byte order.
    memcpy(s->data + s->size, &value, 8);
    s->size += 8;
    return 1;
}

int threadstream_pack_int(Threadstream *s, int32_t value) {
    if (!writable(s, 4)) {
        return 0;
    }
    memcpy(s->data + s->size, &value, 4);
    s->size += 4;
    return 1;
}

int threadstream_pack_float(Threadstream *s, float value) {
    if (!writable(s, 4)) {
        return 0;
    }
    memcpy(s->data + s->size, &value, 4);
    s->size += 4;
    return 1;
}

int threadstream_pack_buffer(Threadstream *s, const void *bytes, uint64_t length) {
    if (!bytes) {
        // With null bytes, length is ignored and only the marker word is packed.
        return threadstream_pack_int(s, static_cast<int32_t>(THREADSTREAM_ABSENT));
    }
    if (!s || s->error) {
        return 0;
    }
    // The length word must not collide with the absent marker.
    if (length >= THREADSTREAM_ABSENT) {
        s->error = 1;
        return 0;
    }
    // Reserves the length word, the bytes and the terminator: 4 + length + 1.
    if (!writable(s, length + 5)) {
        return 0;
    }
    uint32_t n = static_cast<uint32_t>(length);
    uint8_t *p = s->data + s->size;
    memcpy(p, &n, 4);
    if (n) {
        memcpy(p + 4, bytes, n);
    }
    p[4 + n] = 0;
    // For example, at size 0 with length 3 the data ends at 4+3+1 = 8, which is already aligned;
    // with length 4 it ends at 9 and is padded to 12. The second grow covers that padding, which
    // grow has already zeroed.
    uint64_t end = align4(s->size + 4 + n + 1);
    if (!grow(s, end)) {
        return 0;
    }
    s->size = end;
    return 1;
}

int threadstream_pack_string(Threadstream *s, const char *text) {
    return threadstream_pack_buffer(s, text, text ? SDL_strlen(text) : 0);
}

int threadstream_eos(const Threadstream *s) {
    // A null stream or a stream in error reads as ended, so read loops stop on failure.
    return (!s || s->error || s->read_pos >= s->size) ? 1 : 0;
}

uint64_t threadstream_unpack_size_t(Threadstream *s) {
    if (!s) {
        return 0;
    }
    // The first test keeps the subtraction from wrapping if read_pos is ever past size; on failure
    // the cursor stays where it was.
    if (s->read_pos > s->size || s->size - s->read_pos < 8) {
        s->error = 1;
        return 0;
    }
    uint64_t v;
    memcpy(&v, s->data + s->read_pos, 8);
    s->read_pos += 8;
    return v;
}

int32_t threadstream_unpack_int(Threadstream *s) {
    if (!s) {
        return 0;
    }
    if (s->read_pos > s->size || s->size - s->read_pos < 4) {
        s->error = 1;
        return 0;
    }
    int32_t v;
    memcpy(&v, s->data + s->read_pos, 4);
    s->read_pos += 4;
    return v;
}

float threadstream_unpack_float(Threadstream *s) {
    if (!s) {
        return 0.0f;
    }
    if (s->read_pos > s->size || s->size - s->read_pos < 4) {
        s->error = 1;
        return 0.0f;
    }
    float v;
    memcpy(&v, s->data + s->read_pos, 4);
    s->read_pos += 4;
    return v;
}

const void *threadstream_unpack_buffer(Threadstream *s, uint32_t *length_out) {
    // Zeroed first, so every early return leaves the length at 0.
    if (length_out) {
        *length_out = 0;
    }
    if (!s) {
        return empty_text;
    }
    if (s->read_pos > s->size || s->size - s->read_pos < 4) {
        s->error = 1;
        return empty_text;
    }
    uint32_t n;
    memcpy(&n, s->data + s->read_pos, 4);
    s->read_pos += 4;
    // For the absent marker, the cursor has already moved past the length word and no bytes
    // follow.
    if (n == THREADSTREAM_ABSENT) {
        return nullptr;
    }
    // Callers treat the result as a C string, so a missing terminator is as
    // fatal as missing bytes: it only happens in a damaged stream.
    if (static_cast<uint64_t>(n) + 1 > s->size - s->read_pos || s->data[s->read_pos + n] != 0) {
        s->error = 1;
        return empty_text;
    }
    // Points into data, so it stays valid only until the stream is grown by realloc or freed.
    const uint8_t *p = s->data + s->read_pos;
    if (length_out) {
        *length_out = n;
    }
    // Skips the terminator and padding. For example, with read_pos 4 after the word and n 3 it
    // moves to 8; with n 4 it moves to 12.
    s->read_pos = align4(s->read_pos + n + 1);
    // Keeps read_pos no greater than size.
    if (s->read_pos > s->size) {
        s->read_pos = s->size;
    }
    return p;
}

const char *threadstream_unpack_string(Threadstream *s, uint32_t *length_out) {
    return static_cast<const char *>(threadstream_unpack_buffer(s, length_out));
}

}  // extern "C"

/*
 * Implements the reference-counted stream queue: the mutex guards the head and tail links, while
 * count and refcount change atomically so the count can be read without the lock. The last unref
 * frees the queue and every stream still in it. It also runs the scene lifecycle, which must be
 * called in order: renderstream_begin_scene makes a stream current, the draw entry points pack
 * into it, and renderstream_end_scene queues it or returns it to the pool.
 */
#include "stream/queue.h"

#include <atomic>

namespace {

// The counters keep SDL's atomic type in the record, but are changed with the
// compiler's atomics: those are visible to the thread sanitizer, so the
// ordering between the last unref and the queue's teardown can be checked.
std::atomic_ref<int> atomic_of(SDL_atomic_t &a) { return std::atomic_ref<int>(a.value); }

}  // namespace

extern "C" {

Threadstream *current_scene_stream = nullptr;
SceneView scene_view;

ThreadstreamQueue *threadstreamqueue_create(void) {
    auto *q = static_cast<ThreadstreamQueue *>(SDL_calloc(1, sizeof(ThreadstreamQueue)));
    if (!q) {
        SDL_OutOfMemory();
        return nullptr;
    }
    q->mutex = SDL_CreateMutex();
    if (!q->mutex) {
        SDL_free(q);
        return nullptr;
    }
    // The creator holds the first reference.
    atomic_of(q->refcount).store(1);
    return q;
}

void threadstreamqueue_ref(ThreadstreamQueue *q) {
    if (q) {
        atomic_of(q->refcount).fetch_add(1);
    }
}

void threadstreamqueue_unref(ThreadstreamQueue *q) {
    if (!q) {
        return;
    }
    // fetch_sub returns the old value, so only the caller that drops the count from 1 to 0 tears
    // the queue down.
    if (atomic_of(q->refcount).fetch_sub(1) != 1) {
        return;
    }
    Threadstream *s = q->head;
    while (s) {
        Threadstream *next = s->next;
        // Each stream is unlinked before being freed.
        s->next = nullptr;
        threadstream_free(s);
        s = next;
    }
    SDL_DestroyMutex(q->mutex);
    SDL_free(q);
}

void threadstreamqueue_putitem(ThreadstreamQueue *q, Threadstream *s) {
    if (!q || !s) {
        return;
    }
    // This stream becomes the new end of the list.
    s->next = nullptr;
    SDL_LockMutex(q->mutex);
    if (q->tail) {
        q->tail->next = s;
    } else {
        q->head = s;
    }
    q->tail = s;
    atomic_of(q->count).fetch_add(1);
    SDL_UnlockMutex(q->mutex);
}

Threadstream *threadstreamqueue_getitem(ThreadstreamQueue *q) {
    if (!q) {
        return nullptr;
    }
    SDL_LockMutex(q->mutex);
    Threadstream *s = q->head;
    if (!s) {
        q->head = nullptr;
        q->tail = nullptr;
    } else {
        q->head = s->next;
        s->next = nullptr;
        if (!q->head) {
            q->tail = nullptr;
        }
        // The count changes under the same lock as the links, so a locked reader sees them agree.
        atomic_of(q->count).fetch_sub(1);
    }
    SDL_UnlockMutex(q->mutex);
    return s;
}

int threadstreamqueue_getcount(ThreadstreamQueue *q) { return q ? atomic_of(q->count).load() : 0; }

static uint32_t tick_offset = 0;


uint32_t renderstream_tick_offset(void) {
    // Zero means the offset is not yet taken.
    if (tick_offset == 0) {
        tick_offset = SDL_GetTicks();
    }
    return tick_offset;
}

int renderstream_queue_scene(Threadstream *stream) {
    threadstream_free(stream);
    return 1;
}

int renderstream_begin_scene(void) {
    Threadstream *s = threadstream_allocate();
    current_scene_stream = s;
    if (!s) {
        return 0;
    }
    // This first int is the time word at offset 0 that renderstream_end_scene may overwrite.
    threadstream_pack_int(s, 0);
    threadstream_pack_int(s, 1);
    return 1;
}

void renderstream_end_scene(ThreadstreamQueue *scene_queue, int stamp_time) {
    Threadstream *s = current_scene_stream;
    current_scene_stream = nullptr;
    if (!s) {
        return;
    }
    // A failed or unqueueable scene goes back to the pool.
    if (s->error || !scene_queue) {
        threadstream_free(s);
        return;
    }
    // The time is relative to the first call; with an offset of 500 and ticks at 2500, the stamp
    // is 2000.
    if (stamp_time && s->size >= 4) {
        uint32_t t = SDL_GetTicks() - renderstream_tick_offset();
        SDL_memcpy(s->data, &t, 4);
    }
    threadstreamqueue_putitem(scene_queue, s);
}

}  // extern "C"

// Threadstream queues: reference-counted, mutex-guarded, unbounded FIFOs of
// streams, and the scene hand-off between the simulation and render threads.
#ifndef MLK_STREAM_QUEUE_H
#define MLK_STREAM_QUEUE_H

#include <SDL.h>
#include <stdint.h>

#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThreadstreamQueue {
    SDL_mutex *mutex;
    Threadstream *head;
    Threadstream *tail;
    SDL_atomic_t count;
    SDL_atomic_t refcount;
} ThreadstreamQueue;

// A new queue holding one reference; null on failure.
ThreadstreamQueue *threadstreamqueue_create(void);
// Adds a holder to the queue.
void threadstreamqueue_ref(ThreadstreamQueue *queue);
// Drops a reference; the last one returns every queued stream to the pool and frees the queue.
void threadstreamqueue_unref(ThreadstreamQueue *queue);
// Appends a stream (whose next link must be null).
void threadstreamqueue_putitem(ThreadstreamQueue *queue, Threadstream *stream);
// The oldest stream, or null when empty.
Threadstream *threadstreamqueue_getitem(ThreadstreamQueue *queue);
// Number of queued streams (a snapshot read without the lock).
int threadstreamqueue_getcount(ThreadstreamQueue *queue);

// Tick count of the first call; the zero point of scene times.
uint32_t renderstream_tick_offset(void);
// Returns a scene stream to the pool; always 1.
int renderstream_queue_scene(Threadstream *stream);

// What the simulation thread knows of the canvas while it writes scenes: the
// texture tier of the last sizes the render thread published, and the grid
// this thread last asked for. Only the simulation thread (and start-up) use it.
typedef struct SceneView {
    int32_t texture_scale;   // 100, 125, 150, 200, 250, 300 or 400 (0 before any sizes arrived)
    int32_t grid_set;        // 1 once a set-grid command was written
    int32_t grid_origin_x;   // the last set-grid command's origin, truncated as the renderer truncates it
    int32_t grid_origin_y;
    uint32_t grid_changes;   // counts the set-grid commands written
} SceneView;
extern SceneView scene_view;

// The scene stream every draw entry point packs into; only the simulation
// thread (and start-up) touches it.
extern Threadstream *current_scene_stream;

// Starts a scene: allocates a stream, makes it current and packs the header.
// 0 when no stream can be had.
int renderstream_begin_scene(void);
// Hands the current scene to the queue (its time word rewritten when
// stamp_time is set) or, if packing failed, back to the pool; clears the pointer.
void renderstream_end_scene(ThreadstreamQueue *scene_queue, int stamp_time);

#ifdef __cplusplus
}
#endif

#endif

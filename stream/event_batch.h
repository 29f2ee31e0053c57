// Event batches: what one render iteration hands the simulation thread. The
// raw SDL events it polled, and with them the canvas sizes as the render
// thread last computed them, whole, so the simulation thread converts the
// pointer positions of these events and reports sizes from one consistent
// copy and never reads the render thread's fields.
//
// Layout: an 8-byte count n, one CanvasSizes record, then n records of
// sizeof(SDL_Event) bytes each, exactly as SDL_PollEvent filled them.
#ifndef MLK_STREAM_EVENT_BATCH_H
#define MLK_STREAM_EVENT_BATCH_H

#include <SDL.h>
#include <stdint.h>

#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVENT_BATCH_RECORD_SIZE 56

// The canvas as the render thread sized it. Plain 32-bit fields, copied whole.
typedef struct CanvasSizes {
    uint32_t generation;   // counts the recomputations; 0 before the first
    uint32_t window_id;    // the game window's SDL id, to filter window events
    int32_t logical_w, logical_h;
    int32_t output_w, output_h;
    int32_t window_w, window_h;
    int32_t letterbox_x, letterbox_y;
    float scale;           // output pixels per canvas point
    int32_t texture_scale; // texture resolution tier in per cent
} CanvasSizes;

// Reacts to one polled event on the render thread before it is passed on.
typedef void (*EventBatchHook)(const SDL_Event *event, void *userdata);

// Polls every pending SDL event into a new batch, calling hook (optional) for
// each, then writes *sizes (read after the hooks ran, which may resize) into
// it. Returns the batch, or null when nothing was polled and the sizes'
// generation is published_generation, or when it could not be filled (the
// stream is returned to the pool then).
Threadstream *eventbatch_poll(EventBatchHook hook, void *userdata, const CanvasSizes *sizes,
                              uint32_t published_generation);
// Starts a batch in an empty stream: reserves the count and the sizes; 0 on failure.
int eventbatch_begin(Threadstream *stream);
// Appends one event to a batch started with eventbatch_begin; 0 on failure.
int eventbatch_append(Threadstream *stream, const SDL_Event *event);
// Writes the final count and the sizes into the batch's reserved slots.
void eventbatch_finish(Threadstream *stream, const CanvasSizes *sizes);
// Reads the count and the sizes of a batch (read position at its start); a
// batch shorter than its count says is marked in error and reads as 0 events
// (and zeroed sizes).
uint64_t eventbatch_read_header(Threadstream *stream, CanvasSizes *sizes);
// Copies the next event out of the batch; 0 at the end or on a short batch.
int eventbatch_next(Threadstream *stream, SDL_Event *out);

#ifdef __cplusplus
}
#endif

#endif

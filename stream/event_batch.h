// Event batches: the raw SDL events one render iteration polled, carried to
// the simulation thread. Layout: an 8-byte count n, then n records of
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

// Reacts to one polled event on the render thread before it is passed on.
typedef void (*EventBatchHook)(const SDL_Event *event, void *userdata);

// Polls every pending SDL event into a new batch, calling hook (optional) for
// each. Returns the batch, or null when nothing was polled or it could not be
// filled (the stream is returned to the pool then).
Threadstream *eventbatch_poll(EventBatchHook hook, void *userdata);
// Starts a batch in an empty stream: reserves the count slot; 0 on failure.
int eventbatch_begin(Threadstream *stream);
// Appends one event to a batch started with eventbatch_begin; 0 on failure.
int eventbatch_append(Threadstream *stream, const SDL_Event *event);
// Writes the final count into the batch's count slot.
void eventbatch_finish(Threadstream *stream);
// Reads the count of a batch (read position at its start); a batch shorter
// than its count says is marked in error and reads as 0.
uint64_t eventbatch_read_count(Threadstream *stream);
// Copies the next event out of the batch; 0 at the end or on a short batch.
int eventbatch_next(Threadstream *stream, SDL_Event *out);

#ifdef __cplusplus
}
#endif

#endif

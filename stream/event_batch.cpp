/*
 * Builds and reads event batches in a Threadstream. On the render thread, eventbatch_poll drains
 * SDL's queue, runs the optional hook on each event and frees drop text, then appends the raw
 * event bytes after a reserved count word and CanvasSizes slot; eventbatch_finish fills both slots
 * in afterwards. On the reading side, eventbatch_read_header must run first to check the count
 * against the bytes present, then eventbatch_next copies events out one by one.
 */
#include "stream/event_batch.h"

#include <string.h>

static_assert(sizeof(SDL_Event) == EVENT_BATCH_RECORD_SIZE, "event records are raw SDL events");
static_assert(sizeof(CanvasSizes) % 4 == 0, "stream data stays 4-byte aligned");

namespace {

// The count word plus the sizes record; with 48-byte sizes this is 56 bytes.
constexpr uint64_t kHeaderSize = 8 + sizeof(CanvasSizes);

// Drop events carry a heap text that SDL leaves to whoever polled them. The
// simulation thread does not use them, so the text is freed here, and no
// pointer to freed memory travels in the batch.
void release_heap_text(SDL_Event *e) {
    if (e->type == SDL_DROPFILE || e->type == SDL_DROPTEXT) {
        SDL_free(e->drop.file);
        e->drop.file = nullptr;
    }
}

}  // namespace

extern "C" {

int eventbatch_begin(Threadstream *s) {
    // The count starts as a placeholder 0, and the sizes slot is claimed now so events land after
    // it.
    if (!s || !threadstream_pack_size_t(s, 0) || !threadstream_claim_space(s, sizeof(CanvasSizes))) {
        return 0;
    }
    // Zeroed so a batch finished without sizes reads generation 0 rather than leftover bytes.
    SDL_memset(s->data + s->size, 0, sizeof(CanvasSizes));
    s->size += sizeof(CanvasSizes);
    return 1;
}

int eventbatch_append(Threadstream *s, const SDL_Event *e) {
    if (!threadstream_claim_space(s, EVENT_BATCH_RECORD_SIZE)) {
        return 0;
    }
    memcpy(s->data + s->size, e, EVENT_BATCH_RECORD_SIZE);
    s->size += EVENT_BATCH_RECORD_SIZE;
    return 1;
}

void eventbatch_finish(Threadstream *s, const CanvasSizes *sizes) {
    // A stream shorter than the header never got its slots, so there is nothing to patch.
    if (!s || s->error || s->size < kHeaderSize) {
        return;
    }
    // The count is derived from the bytes written, so failed appends are never counted; 224 bytes
    // gives (224 - 56) / 56 = 3 events.
    uint64_t n = (s->size - kHeaderSize) / EVENT_BATCH_RECORD_SIZE;
    memcpy(s->data, &n, 8);
    if (sizes) {
        memcpy(s->data + 8, sizes, sizeof(CanvasSizes));
    }
}

Threadstream *eventbatch_poll(EventBatchHook hook, void *userdata, const CanvasSizes *sizes,
                              uint32_t published_generation) {
    Threadstream *s = threadstream_allocate();
    if (!s) {
        // Nowhere to put them: the events are still consumed so the queue cannot grow without end.
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (hook) {
                hook(&e, userdata);
            }
            release_heap_text(&e);
        }
        return nullptr;
    }
    // Even when the header could not be written, the loop still drains and hooks every event.
    const int begun = eventbatch_begin(s);
    uint64_t n = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (hook) {
            hook(&e, userdata);
        }
        release_heap_text(&e);
        if (begun && eventbatch_append(s, &e)) {
            ++n;
        }
    }
    eventbatch_finish(s, sizes);
    const bool sizes_news = sizes && sizes->generation != published_generation;
    // A batch with no events is still sent when the sizes carry a generation the reader has not
    // seen.
    if (!begun || s->error || (n == 0 && !sizes_news)) {
        threadstream_free(s);
        return nullptr;
    }
    return s;
}

uint64_t eventbatch_read_header(Threadstream *s, CanvasSizes *sizes) {
    if (sizes) {
        SDL_memset(sizes, 0, sizeof *sizes);
    }
    if (!s) {
        return 0;
    }
    uint64_t n = threadstream_unpack_size_t(s);
    // The read_pos check comes first so the unsigned subtraction cannot wrap.
    if (s->error || s->read_pos > s->size || s->size - s->read_pos < sizeof(CanvasSizes)) {
        s->error = 1;
        return 0;
    }
    if (sizes) {
        memcpy(sizes, s->data + s->read_pos, sizeof(CanvasSizes));
    }
    s->read_pos += sizeof(CanvasSizes);
    uint64_t remaining = s->size - s->read_pos;
    // Dividing instead of multiplying n avoids overflow; 112 bytes remaining allows at most 2
    // events.
    if (n > remaining / EVENT_BATCH_RECORD_SIZE) {
        s->error = 1;
        if (sizes) {
            SDL_memset(sizes, 0, sizeof *sizes);
        }
        return 0;
    }
    return n;
}

int eventbatch_next(Threadstream *s, SDL_Event *out) {
    if (!s || s->error || s->read_pos > s->size || s->size - s->read_pos < EVENT_BATCH_RECORD_SIZE) {
        return 0;
    }
    memcpy(out, s->data + s->read_pos, EVENT_BATCH_RECORD_SIZE);
    s->read_pos += EVENT_BATCH_RECORD_SIZE;
    return 1;
}

}  // extern "C"

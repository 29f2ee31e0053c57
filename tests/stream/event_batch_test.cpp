/*
 * Tests the event batch stream: a writer (begin, append, finish) lays out a count word, a
 * CanvasSizes block and event records, and a reader (read_header, then next once per record) must
 * turn down counts the bytes cannot back. eventbatch_poll drains SDL's queue through a hook into a
 * new batch, or makes none when there are no events and the sizes are unchanged. The helpers build
 * zeroed key events and a fixed CanvasSizes, so results can be compared byte for byte. batch_bytes
 * forges raw batches for the malformed-input table.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream/event_batch.h"
#include "tests/stream/stream_fixture.h"

namespace {

using mlk_test::new_stream;
using mlk_test::PoolTest;
using mlk_test::stream_of;
using mlk_test::StreamPtr;

using EventBatchTest = PoolTest;

// Clears every byte, padding and unused union members included, before setting type and key, so
// records written and read back can be compared as raw bytes.
SDL_Event key_event(SDL_Keycode key) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    return e;
}

// Sets every field to a distinct non-default value, so a field copied wrongly shows up in the
// memcmp check; only the generation differs between callers.
CanvasSizes some_sizes(uint32_t generation) {
    CanvasSizes z{};
    z.generation = generation;
    z.window_id = 3;
    z.logical_w = 1280, z.logical_h = 720;
    z.output_w = 2560, z.output_h = 1600;
    z.window_w = 1280, z.window_h = 800;
    z.letterbox_x = 0, z.letterbox_y = 80;
    z.scale = 2.0f;
    z.texture_scale = 200;
    return z;
}

// The raw bytes of a batch: a count word, the sizes, then `records` event records.
std::vector<uint8_t> batch_bytes(uint64_t count, int records, size_t extra_bytes = 0) {
    // Starts with the 8-byte count slot and a zeroed sizes block. With records = 2 the result is 8
    // + sizeof(CanvasSizes) + 2 * sizeof(SDL_Event) bytes before extra_bytes is added.
    std::vector<uint8_t> out(8 + sizeof(CanvasSizes), 0);
    std::memcpy(out.data(), &count, 8);
    const CanvasSizes sizes = some_sizes(7);
    std::memcpy(out.data() + 8, &sizes, sizeof sizes);
    for (int i = 0; i < records; ++i) {
        // Each record gets a different keycode, so the order of records read back is visible.
        const SDL_Event e = key_event(SDLK_a + i);
        const auto *p = reinterpret_cast<const uint8_t *>(&e);
        out.insert(out.end(), p, p + sizeof e);
    }
    // Trailing zero bytes shorter than a record stand for a torn final record.
    out.resize(out.size() + extra_bytes, 0);
    return out;
}

TEST_F(EventBatchTest, EventsComeBackAsTheyWentIn) {
    StreamPtr s = new_stream();
    // begin returns 1 on success and must come before any append.
    ASSERT_EQ(eventbatch_begin(s.get()), 1);
    for (int i = 0; i < 3; ++i) {
        const SDL_Event e = key_event(SDLK_x + i);
        ASSERT_EQ(eventbatch_append(s.get(), &e), 1);
    }
    const CanvasSizes sizes = some_sizes(12);
    eventbatch_finish(s.get(), &sizes);
    // Three appends give 8 + sizeof(CanvasSizes) + 3 * EVENT_BATCH_RECORD_SIZE bytes; the sizes
    // passed at finish end up before the records, not after them.
    EXPECT_EQ(s->size, 8u + sizeof(CanvasSizes) + 3 * EVENT_BATCH_RECORD_SIZE);

    CanvasSizes read{};
    // read_header returns the count and fills the sizes; it must be called before the first
    // eventbatch_next.
    ASSERT_EQ(eventbatch_read_header(s.get(), &read), 3u);
    EXPECT_EQ(std::memcmp(&read, &sizes, sizeof sizes), 0);
    for (int i = 0; i < 3; ++i) {
        SDL_Event e;
        ASSERT_EQ(eventbatch_next(s.get(), &e), 1);
        EXPECT_EQ(e.type, static_cast<Uint32>(SDL_KEYDOWN));
        EXPECT_EQ(e.key.keysym.sym, SDLK_x + i);
    }
    SDL_Event e;
    // Past the last record next returns 0 and does not mark the stream in error.
    EXPECT_EQ(eventbatch_next(s.get(), &e), 0);
    EXPECT_EQ(s->error, 0);
}

// One batch with odd bytes and the outcome expected from read_header and from draining next.
struct MalformedBatch {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t count;   // what reading the header gives
    bool error;       // whether the batch ends up marked in error
    int readable;     // events eventbatch_next hands out afterwards
};

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// A count that needs more records than are present, or whose byte size overflows, gives count 0
// and an error. A count below the records present is accepted, and next then hands out every whole
// record: count 1 with 2 records yields 2, while 30 stray bytes after one record are not a record.
TEST_F(EventBatchTest, ReadingTrustsTheCountOnlyAsFarAsTheRecordsGo) {
    const std::vector<MalformedBatch> cases = {
        {"count larger than the records present", batch_bytes(5, 2), 0, true, 0},
        {"count that overflows when multiplied", batch_bytes(UINT64_MAX / 2, 1), 0, true, 0},
        {"shorter than the count slot", {1, 0, 0, 0}, 0, true, 0},
        {"sizes cut short", cut(batch_bytes(0, 0), 8 + sizeof(CanvasSizes) - 4), 0, true, 0},
        {"empty stream", {}, 0, true, 0},
        {"zero count", batch_bytes(0, 0), 0, false, 0},
        {"count smaller than the records present", batch_bytes(1, 2), 1, false, 2},
        {"a torn record after the counted ones", batch_bytes(1, 1, 30), 1, false, 1},
    };
    for (const MalformedBatch &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr s = stream_of(c.bytes);
        // Left uninitialised, so the generation check below depends on read_header writing sizes
        // on every path, zeros when it fails.
        CanvasSizes sizes;
        EXPECT_EQ(eventbatch_read_header(s.get(), &sizes), c.count);
        EXPECT_EQ(s->error != 0, c.error);
        // A broken batch hands out no sizes either.
        EXPECT_EQ(sizes.generation, c.error ? 0u : 7u);
        int readable = 0;
        SDL_Event e;
        // The cap of 10 ends the loop if next never returns 0; no row expects more than 2.
        while (readable < 10 && eventbatch_next(s.get(), &e)) {
            ++readable;
        }
        EXPECT_EQ(readable, c.readable);
    }
}

// Null streams are accepted by the readers and by begin, and they report nothing.
TEST_F(EventBatchTest, NullBatchReadsNothing) {
    EXPECT_EQ(eventbatch_read_header(nullptr, nullptr), 0u);
    SDL_Event e;
    EXPECT_EQ(eventbatch_next(nullptr, &e), 0);
    EXPECT_EQ(eventbatch_begin(nullptr), 0);
}

class EventPollTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // Each test gets SDL's event subsystem afresh. Pumping and then flushing drops anything
        // already queued, so the event counts start at zero.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        PoolTest::TearDown();
    }
};

// Counts the events it is shown through userdata.
void count_hook(const SDL_Event *, void *userdata) { ++*static_cast<int *>(userdata); }

TEST_F(EventPollTest, PollingBatchesEveryPendingEventAndSkipsEmptyRounds) {
    int hooked = 0;
    const CanvasSizes sizes = some_sizes(4);
    // There are no pending events and the sizes' generation equals the last argument (both 4), so
    // no batch is made and the hook never runs.
    EXPECT_EQ(eventbatch_poll(count_hook, &hooked, &sizes, 4), nullptr);
    EXPECT_EQ(hooked, 0);

    const Uint32 type = SDL_RegisterEvents(1);
    for (int i = 0; i < 40; ++i) {  // more than fit in the initial buffer
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.user.code = i;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    // All 40 events land in one batch in push order, and each passes through the hook once.
    StreamPtr batch(eventbatch_poll(count_hook, &hooked, &sizes, 4));
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(hooked, 40);
    CanvasSizes read{};
    ASSERT_EQ(eventbatch_read_header(batch.get(), &read), 40u);
    EXPECT_EQ(read.generation, 4u);
    for (int i = 0; i < 40; ++i) {
        SDL_Event e;
        ASSERT_EQ(eventbatch_next(batch.get(), &e), 1);
        EXPECT_EQ(e.type, type);
        EXPECT_EQ(e.user.code, i);
    }
}

// Sizes that changed since the last batch go out even without events, so the
// simulation thread never goes on with stale ones; the sizes read are those
// after the hooks ran (a resize is handled while polling).
TEST_F(EventPollTest, NewSizesMakeABatchOfTheirOwn) {
    CanvasSizes sizes = some_sizes(5);
    // Generation 5 differs from the last argument 4, so a batch with count 0 carrying the new
    // sizes is made.
    StreamPtr batch(eventbatch_poll(nullptr, nullptr, &sizes, 4));
    ASSERT_NE(batch, nullptr);
    CanvasSizes read{};
    EXPECT_EQ(eventbatch_read_header(batch.get(), &read), 0u);
    EXPECT_EQ(read.generation, 5u);

    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_RegisterEvents(1);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // The hook sets sizes.generation to 9 while the single event is polled. The header then reads
    // 9, so the sizes are copied after the hooks have run.
    StreamPtr resized(eventbatch_poll([](const SDL_Event *, void *ud) { static_cast<CanvasSizes *>(ud)->generation = 9; },
                                      &sizes, &sizes, 5));
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(eventbatch_read_header(resized.get(), &read), 1u);
    EXPECT_EQ(read.generation, 9u);
}

}  // namespace

/*
 * Tests the threadstream queue, a reference-counted FIFO of pooled streams linked through their
 * next field, and the scene hand-off that puts finished scenes on it. Each test starts with a
 * queue from threadstreamqueue_create holding one reference, which TearDown drops. Streams come
 * from the pool through threadstream_allocate and the test frees them back; streams still queued
 * at the last unref go back to the pool. The scene tests use the global current_scene_stream,
 * which begin_scene fills and end_scene clears.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream/queue.h"
#include "tests/stream/stream_fixture.h"

namespace {

using mlk_test::PoolTest;

class QueueTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        queue = threadstreamqueue_create();
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override {
        threadstreamqueue_unref(queue);
        PoolTest::TearDown();
    }
    // A stream holding one int, to tell streams apart.
    static Threadstream *stream_with(int value) {
        Threadstream *s = threadstream_allocate();
        EXPECT_NE(s, nullptr);
        threadstream_pack_int(s, value);
        return s;
    }
    ThreadstreamQueue *queue = nullptr;
};

// An empty queue has null head and tail. A single put makes the stream both head and tail, and
// getting it back nulls both again.
TEST_F(QueueTest, EmptyQueueGivesNothingAndTakesTheNextPutAsHeadAndTail) {
    EXPECT_EQ(threadstreamqueue_getitem(queue), nullptr);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(queue), 0);

    Threadstream *s = stream_with(1);
    threadstreamqueue_putitem(queue, s);
    EXPECT_EQ(queue->head, s);
    EXPECT_EQ(queue->tail, s);
    EXPECT_EQ(threadstreamqueue_getitem(queue), s);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
    // A stream taken from the queue belongs to the caller and goes back to the pool through
    // threadstream_free.
    threadstream_free(s);
}

TEST_F(QueueTest, StreamsComeOutInPutOrder) {
    Threadstream *put[3];
    for (int i = 0; i < 3; ++i) {
        put[i] = stream_with(i);
        threadstreamqueue_putitem(queue, put[i]);
    }
    for (int i = 0; i < 3; ++i) {
        // getcount drops with each get: 3, then 2, then 1, then 0 after the loop.
        EXPECT_EQ(threadstreamqueue_getcount(queue), 3 - i);
        Threadstream *s = threadstreamqueue_getitem(queue);
        ASSERT_EQ(s, put[i]);
        // A stream handed out is unlinked, with next cleared.
        EXPECT_EQ(s->next, nullptr);
        EXPECT_EQ(threadstream_unpack_int(s), i);
        threadstream_free(s);
    }
    EXPECT_EQ(threadstreamqueue_getcount(queue), 0);
    EXPECT_EQ(threadstreamqueue_getitem(queue), nullptr);
}

// q is separate from the fixture's queue, so its last unref can be observed. Both queued streams
// come back from the pool, reset to size 0 and unlinked; either order is accepted.
TEST_F(QueueTest, LastUnrefReturnsQueuedStreamsToThePool) {
    ThreadstreamQueue *q = threadstreamqueue_create();
    ASSERT_NE(q, nullptr);
    Threadstream *a = stream_with(1);
    Threadstream *b = stream_with(2);
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, b);
    threadstreamqueue_unref(q);

    std::vector<Threadstream *> again = {threadstream_allocate(), threadstream_allocate()};
    EXPECT_TRUE((again == std::vector<Threadstream *>{a, b}) || (again == std::vector<Threadstream *>{b, a}));
    for (Threadstream *s : again) {
        EXPECT_EQ(s->size, 0u);
        EXPECT_EQ(s->next, nullptr);
        threadstream_free(s);
    }
}

// ref raises the count to 2, so one unref leaves the queue usable, and TearDown's unref becomes
// the last one.
TEST_F(QueueTest, AQueueReferencedTwiceSurvivesOneUnref) {
    threadstreamqueue_ref(queue);
    threadstreamqueue_unref(queue);
    Threadstream *s = stream_with(7);
    threadstreamqueue_putitem(queue, s);
    EXPECT_EQ(threadstreamqueue_getcount(queue), 1);
    EXPECT_EQ(threadstreamqueue_getitem(queue), s);
    threadstream_free(s);
}

// A null queue or a null stream makes every call do nothing; putting into a null queue leaves the
// stream unlinked.
TEST_F(QueueTest, NullQueueAndNullStreamAreIgnored) {
    Threadstream *s = stream_with(1);
    threadstreamqueue_putitem(nullptr, s);
    EXPECT_EQ(s->next, nullptr);
    threadstreamqueue_putitem(queue, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(queue), 0);
    EXPECT_EQ(threadstreamqueue_getitem(nullptr), nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(nullptr), 0);
    threadstreamqueue_ref(nullptr);
    threadstreamqueue_unref(nullptr);
    threadstream_free(s);
}

// A scene without errors is queued whether or not it is stamped. A scene marked in error goes back
// to the pool instead, reset, and the queue keeps its earlier count.
TEST_F(QueueTest, SceneHandOffQueuesGoodScenesAndRecyclesFailedOnes) {
    // A scene starts with its header: time placeholder 0, then 1.
    ASSERT_EQ(renderstream_begin_scene(), 1);
    // begin_scene installs a new stream as current_scene_stream. Its 8 bytes are two ints: a time
    // slot holding 0, then 1.
    Threadstream *good = current_scene_stream;
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->size, 8u);
    EXPECT_EQ(threadstream_unpack_int(good), 0);
    EXPECT_EQ(threadstream_unpack_int(good), 1);
    // Rewinds after the checks above, so the consumer at the end reads from the start.
    good->read_pos = 0;
    renderstream_end_scene(queue, 0);
    EXPECT_EQ(current_scene_stream, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(queue), 1);

    ASSERT_EQ(renderstream_begin_scene(), 1);
    Threadstream *failed = current_scene_stream;
    // The scene is marked failed before it ends, so it is not queued even with stamping on.
    failed->error = 1;
    renderstream_end_scene(queue, 1);
    EXPECT_EQ(current_scene_stream, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(queue), 1);
    // The failed scene went back to the pool.
    Threadstream *recycled = threadstream_allocate();
    // The pool hands out the recycled stream next, with its error cleared.
    EXPECT_EQ(recycled, failed);
    EXPECT_EQ(recycled->error, 0);
    threadstream_free(recycled);

    Threadstream *got = threadstreamqueue_getitem(queue);
    ASSERT_EQ(got, good);
    EXPECT_EQ(threadstream_unpack_int(got), 0);  // not stamped
    threadstream_free(got);
}

// The tick offset stays fixed after its first read. A stamped scene's first int is SDL_GetTicks()
// minus that offset, taken at end_scene, so it lies between the readings taken just before and
// just after.
TEST_F(QueueTest, StampedScenesCarryTheirTimeSinceTheTickOffset) {
    const uint32_t offset = renderstream_tick_offset();
    EXPECT_EQ(renderstream_tick_offset(), offset);
    ASSERT_EQ(renderstream_begin_scene(), 1);
    const uint32_t before = SDL_GetTicks() - offset;
    renderstream_end_scene(queue, 1);
    const uint32_t after = SDL_GetTicks() - offset;
    Threadstream *got = threadstreamqueue_getitem(queue);
    ASSERT_NE(got, nullptr);
    const uint32_t stamped = static_cast<uint32_t>(threadstream_unpack_int(got));
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(threadstream_unpack_int(got), 1);
    threadstream_free(got);
}

}  // namespace

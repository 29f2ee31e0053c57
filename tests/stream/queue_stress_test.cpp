#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "stream/queue.h"
#include "stream/threadstream.h"

namespace {

constexpr int kProducers = 4;
constexpr int kConsumers = 3;
constexpr int kPerProducer = 25000;  // 100,000 streams in all

struct Board {
    ThreadstreamQueue *queue = nullptr;
    std::atomic<int> producers_left{kProducers};
    // How often each (producer, sequence number) arrived.
    std::unique_ptr<std::atomic<int>[]> arrivals{new std::atomic<int>[kProducers * kPerProducer]()};
    std::atomic<int> out_of_order{0};
    std::atomic<int> damaged{0};
    std::vector<Threadstream *> seen_by_producer[kProducers];  // each written by its own producer only
};

void produce(Board *board, int id) {
    for (int seq = 0; seq < kPerProducer; ++seq) {
        Threadstream *s = threadstream_allocate();
        if (!s) {
            board->damaged.fetch_add(1);
            continue;
        }
        board->seen_by_producer[id].push_back(s);
        threadstream_pack_int(s, id);
        threadstream_pack_int(s, seq);
        // Now and then a longer stream, so recycled buffers differ in size.
        for (int i = 0; i < seq % 7 * 100; ++i) {
            threadstream_pack_int(s, i);
        }
        threadstreamqueue_putitem(board->queue, s);
    }
    board->producers_left.fetch_sub(1, std::memory_order_release);
    threadstreamqueue_unref(board->queue);
}

void consume(Board *board) {
    // A single consumer pops each producer's streams in the order they were put.
    int last_seq[kProducers];
    std::fill(last_seq, last_seq + kProducers, -1);
    for (;;) {
        // Producers finish before the final check, so an empty queue then means done.
        const bool producers_done = board->producers_left.load(std::memory_order_acquire) == 0;
        Threadstream *s = threadstreamqueue_getitem(board->queue);
        if (!s) {
            if (producers_done) {
                break;
            }
            std::this_thread::yield();
            continue;
        }
        const int id = threadstream_unpack_int(s);
        const int seq = threadstream_unpack_int(s);
        if (s->error || id < 0 || id >= kProducers || seq < 0 || seq >= kPerProducer ||
            s->size != 8u + 4u * static_cast<uint64_t>(seq % 7 * 100)) {
            board->damaged.fetch_add(1);
        } else {
            if (seq <= last_seq[id]) {
                board->out_of_order.fetch_add(1);
            }
            last_seq[id] = seq;
            board->arrivals[id * kPerProducer + seq].fetch_add(1);
        }
        threadstream_free(s);
    }
    threadstreamqueue_unref(board->queue);
}

TEST(QueueStress, ProducersAndConsumersPassEveryStreamOnceInOrder) {
    ASSERT_EQ(threadstream_init(), 1);
    Board board;
    board.queue = threadstreamqueue_create();
    ASSERT_NE(board.queue, nullptr);
    // Every thread holds its own reference; whichever finishes last frees the queue.
    for (int i = 0; i < kProducers + kConsumers; ++i) {
        threadstreamqueue_ref(board.queue);
    }
    threadstreamqueue_unref(board.queue);

    std::vector<std::thread> threads;
    for (int i = 0; i < kConsumers; ++i) {
        threads.emplace_back(consume, &board);
    }
    for (int i = 0; i < kProducers; ++i) {
        threads.emplace_back(produce, &board, i);
    }
    for (std::thread &t : threads) {
        t.join();
    }

    EXPECT_EQ(board.damaged.load(), 0);
    EXPECT_EQ(board.out_of_order.load(), 0);
    int missing = 0;
    int repeated = 0;
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        const int n = board.arrivals[i].load();
        missing += n == 0;
        repeated += n > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);

    // Every stream is back in the pool exactly once: taking out as many as
    // were ever made returns each of them, clean, and the next one is new.
    std::set<Threadstream *> made;
    for (const auto &list : board.seen_by_producer) {
        made.insert(list.begin(), list.end());
    }
    std::set<Threadstream *> returned;
    std::vector<Threadstream *> taken;
    for (size_t i = 0; i < made.size(); ++i) {
        Threadstream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        taken.push_back(s);
        EXPECT_TRUE(made.count(s)) << "a stream that was never made";
        EXPECT_TRUE(returned.insert(s).second) << "a stream pooled twice";
        EXPECT_EQ(s->size, 0u);
        EXPECT_EQ(s->read_pos, 0u);
        EXPECT_EQ(s->error, 0);
        EXPECT_EQ(s->next, nullptr);
        EXPECT_GE(s->capacity, 1024u);
    }
    Threadstream *fresh = threadstream_allocate();
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(made.count(fresh)) << "the pool held more streams than were made";
    taken.push_back(fresh);
    for (Threadstream *s : taken) {
        threadstream_free(s);
    }
    threadstream_quit();
}

// The holder that drops the last reference frees streams another holder put,
// with nothing but the reference count ordering the two: the put must be
// visible to it (the flag below is deliberately relaxed, so it orders nothing).
TEST(QueueStress, TheLastHolderReleasesWhatAnotherHolderPut) {
    ASSERT_EQ(threadstream_init(), 1);
    for (int round = 0; round < 100; ++round) {
        ThreadstreamQueue *queue = threadstreamqueue_create();
        ASSERT_NE(queue, nullptr);
        threadstreamqueue_ref(queue);
        Threadstream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        std::atomic<bool> released{false};
        std::thread other([&] {
            threadstream_pack_int(s, round);
            threadstreamqueue_putitem(queue, s);
            threadstreamqueue_unref(queue);
            released.store(true, std::memory_order_relaxed);
        });
        while (!released.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        threadstreamqueue_unref(queue);
        other.join();
        Threadstream *again = threadstream_allocate();
        EXPECT_EQ(again, s);
        EXPECT_EQ(again->size, 0u);
        threadstream_free(again);
    }
    threadstream_quit();
}

}  // namespace

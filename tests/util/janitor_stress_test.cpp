#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/janitor.h"

namespace {

constexpr int kProducers = 8;
constexpr int kJobsPerProducer = 3000;
constexpr int kWorkers = 4;
// Own queues 1..4 and the main-thread queue, whose jobs must keep their order.
constexpr int kMainSlot = kWorkers + 1;

struct Board;

struct StressJob {
    Board *board;
    int producer;
    int seq;
    int slot;  // 0 shared, 1..4 a worker's own queue, kMainSlot the main thread
    std::atomic<int> runs{0};
};

struct Board {
    std::vector<StressJob> jobs;
    // Last sequence number seen per producer and ordered queue; each entry is
    // written only by the one thread that serves its queue.
    int last_seq[kProducers][kMainSlot + 1];
    std::atomic<int> out_of_order{0};
    std::atomic<int> wrong_thread{0};
    std::atomic<int> follow_ups_queued{0};
    std::atomic<int> follow_ups_run{0};
    std::atomic<int> finished{0};
    SDL_threadID main_thread = SDL_ThreadID();
};

void follow_up_job(void *data) {
    Board *board = static_cast<Board *>(data);
    board->follow_ups_run.fetch_add(1);
    board->finished.fetch_add(1);
}

void check_job(StressJob *job, Board *board) {
    if (job->slot == 0) {
        // Shared jobs also feed the workers' own queues from inside jobs.
        // Counted before queueing, so the count never trails the runs.
        if (job->seq % 16 == 0) {
            board->follow_ups_queued.fetch_add(1);
            if (!janitor_queue_job(follow_up_job, board, 1 + job->seq % kWorkers, job->seq % 32 == 0)) {
                board->follow_ups_queued.fetch_sub(1);
            }
        }
        return;
    }
    if (job->slot == kMainSlot) {
        if (SDL_ThreadID() != board->main_thread) {
            board->wrong_thread.fetch_add(1);
        }
    } else {
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        if (std::string(name) != "janitor" + std::to_string(job->slot)) {
            board->wrong_thread.fetch_add(1);
        }
    }
    int &last = board->last_seq[job->producer][job->slot];
    if (job->seq <= last) {
        board->out_of_order.fetch_add(1);
    }
    last = job->seq;
}

void stress_job(void *data) {
    StressJob *job = static_cast<StressJob *>(data);
    job->runs.fetch_add(1);
    check_job(job, job->board);
    job->board->finished.fetch_add(1);
}

struct TargetCase {
    int target;
    int slot;
};
// -1 shares queue 4 with target 4, so their jobs are ordered together.
const TargetCase kTargets[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {-1, 4}, {-2, 0}, {7, 0}, {-3, kMainSlot}};
constexpr int kTargetCount = sizeof(kTargets) / sizeof(kTargets[0]);

TEST(JanitorStress, ProducersOnManyThreadsGetEveryJobRunOnceInQueueOrder) {
    janitor_quit();
    ASSERT_EQ(janitor_init_for(16), 1);
    ASSERT_EQ(janitor_thread_count(), kWorkers);

    Board board;
    board.jobs = std::vector<StressJob>(kProducers * kJobsPerProducer);
    for (auto &row : board.last_seq) {
        for (int &seq : row) {
            seq = -1;
        }
    }
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kJobsPerProducer; ++i) {
            StressJob &job = board.jobs[p * kJobsPerProducer + i];
            job.board = &board;
            job.producer = p;
            job.seq = i;
            job.slot = kTargets[(i + p) % kTargetCount].slot;
        }
    }

    std::atomic<int> refused{0};
    std::atomic<int> producers_done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobsPerProducer; ++i) {
                StressJob &job = board.jobs[p * kJobsPerProducer + i];
                const TargetCase &t = kTargets[(i + p) % kTargetCount];
                // Only shared jobs may jump the queue; the others are checked for order.
                int front = (t.slot == 0) && (i % 3 == 0);
                if (!janitor_queue_job(stress_job, &job, t.target, front)) {
                    refused.fetch_add(1);
                }
            }
            producers_done.fetch_add(1);
        });
    }
    while (producers_done.load() < kProducers) {
        janitor_tick();
        SDL_Delay(1);
    }
    for (std::thread &t : producers) {
        t.join();
    }
    // A lost job would leave janitor_wait_until_idle waiting for ever, so the
    // jobs are counted first, with a deadline far beyond any healthy run.
    const int expected = kProducers * kJobsPerProducer - refused.load();
    const Uint64 deadline = SDL_GetTicks64() + 120000;
    while (board.finished.load() < expected + board.follow_ups_queued.load() && SDL_GetTicks64() < deadline) {
        janitor_tick();
        SDL_Delay(1);
    }
    ASSERT_EQ(board.finished.load(), expected + board.follow_ups_queued.load()) << "jobs were lost";
    janitor_wait_until_idle(JANITOR_TARGET_SHARED);
    for (int worker = 1; worker <= kWorkers; ++worker) {
        janitor_wait_until_idle(worker);
    }
    janitor_wait_until_idle(JANITOR_TARGET_MAIN_THREAD);
    janitor_quit();

    EXPECT_EQ(refused.load(), 0);
    int not_once = 0;
    for (const StressJob &job : board.jobs) {
        if (job.runs.load() != 1) {
            ++not_once;
        }
    }
    EXPECT_EQ(not_once, 0);
    EXPECT_EQ(board.out_of_order.load(), 0);
    EXPECT_EQ(board.wrong_thread.load(), 0);
    EXPECT_GT(board.follow_ups_queued.load(), 0);
    EXPECT_EQ(board.follow_ups_run.load(), board.follow_ups_queued.load());
}

}  // namespace

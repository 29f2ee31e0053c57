/*
 * Exercises the janitor job queues: how many workers a processor count yields, their thread names
 * and priorities, which queue each target reaches, front insertion, main-thread draining,
 * shutdown, refused calls, partial start-up under allocation failure and jobs that queue jobs.
 * Gate is queued as a job to hold a worker busy, so a test decides what is still waiting in a
 * queue when it acts. Trace jobs append their label, thread name and thread id under a lock, and
 * tests then compare the run order and the thread each job landed on. The Janitor fixture quits
 * before and after each test because the janitor is process-wide state.
 */
#include "util/janitor.h"

#include "tests/support/alloc_failure.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr auto kPatience = 30s;

std::string current_thread_name() {
    // Linux thread names are at most 16 bytes including the terminator; the zeroed buffer keeps
    // the result terminated even if the call writes nothing.
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// A job that blocks its worker until opened, so tests can decide what waits
// in a queue at a given moment.
class Gate {
public:
    void open() {
        // The flag is set under the mutex before notifying, so a waiter that checks the predicate
        // cannot miss the change; notify_all matters because several held workers may wait on one
        // gate.
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate form returns at once if open() already ran and ignores spurious wakeups.
        changed_.wait(hold, [this] { return open_; });
    }
    // Queue with this as the callback and the gate as the user data.
    static void job(void *gate) { static_cast<Gate *>(gate)->wait(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Records, in run order, which labelled jobs ran and on which thread.
class Trace {
public:
    // Both name and id are kept: worker placement is checked by the "janitorN" name, main-thread
    // placement by SDL thread id.
    struct Entry {
        std::string label;
        std::string thread;
        SDL_threadID thread_id;
    };
    struct Job {
        Trace *trace;
        std::string label;
    };

    // User data for janitor_queue_job with Trace::job; lives as long as the trace.
    Job *make(const std::string &label) {
        std::lock_guard<std::mutex> hold(mutex_);
        // Each Job sits behind a unique_ptr, so its address stays valid as user data while jobs_
        // grows; it is made even when the queue call later refuses it.
        jobs_.push_back(std::make_unique<Job>(Job{this, label}));
        return jobs_.back().get();
    }
    static void job(void *data) {
        Job *job = static_cast<Job *>(data);
        job->trace->add(job->label);
    }
    bool queue(const std::string &label, int target, int front = 0) {
        // True only for a return of exactly 1.
        return janitor_queue_job(job, make(label), target, front) == 1;
    }
    void add(const std::string &label) {
        std::lock_guard<std::mutex> hold(mutex_);
        // Notifying under the lock wakes wait_for, which rechecks the entry count.
        entries_.push_back({label, current_thread_name(), SDL_ThreadID()});
        changed_.notify_all();
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        // Gives false after kPatience with fewer than count entries, so a lost job fails the test
        // instead of hanging it.
        return changed_.wait_for(hold, kPatience, [&] { return entries_.size() >= count; });
    }
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> hold(mutex_);
        // A copy is returned so callers read it without holding the lock while jobs may still add
        // entries.
        return entries_;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const Entry &e : entries()) {
            out.push_back(e.label);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Entry> entries_;
};

// The janitor is process-wide: every test starts from and returns to the
// stopped state.
class Janitor : public ::testing::Test {
protected:
    void SetUp() override { janitor_quit(); }
    void TearDown() override { janitor_quit(); }
};

TEST(JanitorWorkerCount, FollowsProcessorCount) {
    struct Case {
        int processors;
        int workers;
    };
    // Per this table, up to four processors give one worker, each further processor adds one, and
    // the count stops at four; for example 6 processors expect 3 workers, and non-positive counts
    // still expect 1.
    const Case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 4}, {16, 4}};
    for (const Case &c : cases) {
        EXPECT_EQ(janitor_worker_count_for(c.processors), c.workers) << c.processors << " processors";
    }
}

TEST_F(Janitor, StartsTheWorkersTheProcessorCountCallsFor) {
    struct Case {
        int processors;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {2, {"janitor1"}},
        {16, {"janitor1", "janitor2", "janitor3", "janitor4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processors);
        ASSERT_EQ(janitor_init_for(c.processors), 1);
        ASSERT_EQ(janitor_thread_count(), static_cast<int>(c.names.size()));
        Trace trace;
        for (size_t i = 0; i < c.names.size(); ++i) {
            // Worker i's own queue is target i and its thread is expected to be named "janitor"
            // plus i, so each label doubles as the expected thread name.
            ASSERT_TRUE(trace.queue(c.names[i], static_cast<int>(i) + 1));
        }
        ASSERT_TRUE(trace.wait_for(c.names.size()));
        for (const Trace::Entry &e : trace.entries()) {
            EXPECT_EQ(e.thread, e.label);
        }
        janitor_quit();
        EXPECT_EQ(janitor_thread_count(), 0);
    }

    ASSERT_EQ(janitor_init(), 1);
    // janitor_init is expected to size itself from SDL's processor count.
    EXPECT_EQ(janitor_thread_count(), janitor_worker_count_for(SDL_GetCPUCount()));
}

TEST_F(Janitor, OnlyTheLastWorkerRunsAtLowPriority) {
    struct Niceness {
        // The kernel thread id from SYS_gettid makes getpriority read the calling thread's
        // niceness rather than the whole process's.
        static void job(void *out) { *static_cast<int *>(out) = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }
    };
    int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // 19 is the highest niceness, so a lower priority for the last worker could not be observed.
    if (main_nice >= 19) {
        GTEST_SKIP() << "the test already runs at the lowest priority";
    }
    ASSERT_EQ(janitor_init_for(16), 1);
    int nice[5] = {0};
    for (int worker = 1; worker <= 4; ++worker) {
        ASSERT_EQ(janitor_queue_job(Niceness::job, &nice[worker], worker, 0), 1);
        // Waiting on each worker before the next makes sure its result has been written before it
        // is read.
        janitor_wait_until_idle(worker);
    }
    EXPECT_EQ(nice[1], main_nice);
    EXPECT_EQ(nice[2], main_nice);
    EXPECT_EQ(nice[3], main_nice);
    EXPECT_GT(nice[4], main_nice);
}

// With four workers, 1, 3 and 4 are held at a gate: a job that reaches the
// shared queue can only run on worker 2, while a job for a held worker waits
// for its gate and then runs there.
TEST_F(Janitor, TargetsReachTheirQueues) {
    struct Case {
        int target;
        const char *thread;
        bool shared;
    };
    const Case cases[] = {
        {0, "janitor2", true},  {7, "janitor2", true},  {5, "janitor2", true},   {-2, "janitor2", true},
        {-4, "janitor2", true}, {2, "janitor2", false}, {1, "janitor1", false},  {3, "janitor3", false},
        {4, "janitor4", false}, {-1, "janitor4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(janitor_init_for(16), 1);
        Gate gate;
        for (int held : {1, 3, 4}) {
            ASSERT_EQ(janitor_queue_job(Gate::job, &gate, held, 0), 1);
        }
        Trace trace;
        ASSERT_TRUE(trace.queue("probe", c.target));
        // Only a probe that reaches the shared queue or worker 2 can run while the gates are shut;
        // waiting for the others here would run out the patience.
        if (std::string(c.thread) == "janitor2") {
            EXPECT_TRUE(trace.wait_for(1));
        }
        gate.open();
        janitor_wait_until_idle(c.target);
        auto entries = trace.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].thread, c.thread);
        janitor_quit();
    }
}

TEST_F(Janitor, FrontJobsGoBeforeWaitingOnes) {
    struct Case {
        int processors;
        int target;
        int held_worker;  // 0: none
    };
    const Case cases[] = {
        {16, 3, 3},                           // a worker's own queue
        {2, JANITOR_TARGET_SHARED, 1},        // the shared queue, with one worker
        {2, JANITOR_TARGET_MAIN_THREAD, 0},   // the main-thread queue
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(janitor_init_for(c.processors), 1);
        Gate gate;
        if (c.held_worker) {
            // With two processors there is one worker, so holding worker 1 keeps the shared queue
            // unserved until the gate opens; the main-thread queue needs no gate since only the
            // main thread drains it.
            ASSERT_EQ(janitor_queue_job(Gate::job, &gate, c.held_worker, 0), 1);
        }
        Trace trace;
        ASSERT_TRUE(trace.queue("first", c.target, 0));
        ASSERT_TRUE(trace.queue("second", c.target, 0));
        // Front 1 puts "urgent" ahead of the two jobs already waiting, while those keep their own
        // order.
        ASSERT_TRUE(trace.queue("urgent", c.target, 1));
        gate.open();
        janitor_wait_until_idle(c.target);
        EXPECT_EQ(trace.labels(), (std::vector<std::string>{"urgent", "first", "second"}));
        janitor_quit();
    }
}

TEST_F(Janitor, MainThreadJobsRunOnlyWhenTheMainThreadDrainsThem) {
    enum Drain { Tick, WaitUntilIdle };
    for (Drain drain : {Tick, WaitUntilIdle}) {
        SCOPED_TRACE(drain);
        ASSERT_EQ(janitor_init_for(16), 1);
        Trace trace;
        ASSERT_TRUE(trace.queue("main", JANITOR_TARGET_MAIN_THREAD));
        // Waiting through the janitor would drain the main-thread queue, so
        // the workers are seen through jobs queued after the main-thread one.
        for (int target = 0; target <= 4; ++target) {
            ASSERT_TRUE(trace.queue("worker", target));
        }
        // The five worker jobs are awaited first; the main-thread job is still expected to be
        // queued at this point.
        ASSERT_TRUE(trace.wait_for(5));
        // A tick from a thread other than the main one is expected not to run the main-thread job.
        std::thread other(janitor_tick);
        other.join();
        for (const Trace::Entry &e : trace.entries()) {
            EXPECT_EQ(e.label, "worker");
        }

        if (drain == Tick) {
            janitor_tick();
        } else {
            janitor_wait_until_idle(JANITOR_TARGET_MAIN_THREAD);
        }
        auto entries = trace.entries();
        ASSERT_EQ(entries.size(), 6u);
        EXPECT_EQ(entries[5].label, "main");
        // The sixth entry must be the main-thread job, run on this thread by the tick or the wait.
        EXPECT_EQ(entries[5].thread_id, SDL_ThreadID());
        janitor_quit();
    }
}

TEST_F(Janitor, QuitRunsQueuedJobsThenRefusesNewOnes) {
    ASSERT_EQ(janitor_init_for(16), 1);
    Gate gate;
    // Every worker is held, so all five jobs below are still queued when janitor_quit starts.
    for (int worker = 1; worker <= 4; ++worker) {
        ASSERT_EQ(janitor_queue_job(Gate::job, &gate, worker, 0), 1);
    }
    Trace trace;
    const std::vector<std::string> own = {"w1-a", "w1-b", "w4-a"};
    ASSERT_TRUE(trace.queue("w1-a", 1));
    ASSERT_TRUE(trace.queue("w1-b", 1));
    ASSERT_TRUE(trace.queue("w4-a", -1));
    ASSERT_TRUE(trace.queue("shared", JANITOR_TARGET_SHARED));
    ASSERT_TRUE(trace.queue("main", JANITOR_TARGET_MAIN_THREAD));
    // The gates open while janitor_quit is already waiting for the workers
    // (or just before; either way nothing queued may be lost).
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    janitor_quit();
    opener.join();

    EXPECT_EQ(janitor_thread_count(), 0);
    std::vector<std::string> seen;
    for (const Trace::Entry &e : trace.entries()) {
        seen.push_back(e.label);
        if (e.label == "main" || e.label == "shared") {
            // Shared and main-thread leftovers are expected to run on the thread calling
            // janitor_quit.
            EXPECT_EQ(e.thread_id, SDL_ThreadID()) << e.label;
        } else {
            // The second character of the label names the worker queue; "w4-a" was queued through
            // -1 and is expected on janitor4.
            EXPECT_EQ(e.thread, e.label[1] == '1' ? "janitor1" : "janitor4") << e.label;
        }
    }
    // Sorted because the order between different queues is not fixed.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "shared", "w1-a", "w1-b", "w4-a"}));

    for (int target : {0, 1, 2, 4, -1, -2, -3, 7}) {
        // Every kind of target is refused with 0 after quit; the "late" user data stays owned by
        // the trace and never runs.
        EXPECT_EQ(janitor_queue_job(Trace::job, trace.make("late"), target, 0), 0) << target;
    }
    // Waiting and ticking on a stopped janitor return at once.
    janitor_wait_until_idle(0);
    janitor_wait_until_idle(-3);
    janitor_tick();
    EXPECT_EQ(trace.entries().size(), 5u);
}

TEST_F(Janitor, RefusesBadCallsWithoutCrashing) {
    Trace trace;
    // Before init, queueing is refused, and ticking or waiting must still return.
    EXPECT_EQ(janitor_queue_job(Trace::job, trace.make("early"), 0, 0), 0) << "before init";
    janitor_tick();
    janitor_wait_until_idle(1);

    ASSERT_EQ(janitor_init_for(2), 1);
    // A second init fails with 0, sets an SDL error and leaves the single worker running.
    EXPECT_EQ(janitor_init_for(2), 0) << "second init";
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(janitor_thread_count(), 1);
    EXPECT_EQ(janitor_queue_job(nullptr, nullptr, 0, 0), 0);
    {
        mlk_test::AllocFailure no_memory(0);
        EXPECT_EQ(janitor_queue_job(Trace::job, trace.make("no memory"), 0, 0), 0);
    }
    janitor_wait_until_idle(0);
    janitor_quit();
    janitor_quit();
    // None of the refused jobs ran.
    EXPECT_TRUE(trace.entries().empty());
}

// Any allocation made while starting may fail. What did start still runs
// every kind of job; with no worker the waiting main thread runs shared jobs.
TEST_F(Janitor, StartsWithWhateverCouldBeMade) {
    bool saw_no_workers = false;
    // Each budget lets a few more allocations succeed before failing, so the start is tried at
    // every point of failure until a full start happens.
    for (int budget = 0; budget < 64; ++budget) {
        SCOPED_TRACE(budget);
        int started;
        {
            mlk_test::AllocFailure fail(budget);
            started = janitor_init_for(2);
        }
        if (!started) {
            EXPECT_EQ(janitor_thread_count(), 0);
            // A null user data does no harm here because the call is expected to refuse.
            EXPECT_EQ(janitor_queue_job(Trace::job, nullptr, 0, 0), 0);
            continue;
        }
        int workers = janitor_thread_count();
        // The test demands at least one budget where init succeeds with no worker at all.
        saw_no_workers = saw_no_workers || workers == 0;
        Trace trace;
        ASSERT_TRUE(trace.queue("shared", JANITOR_TARGET_SHARED));
        ASSERT_TRUE(trace.queue("last", JANITOR_TARGET_LAST_WORKER));
        ASSERT_TRUE(trace.queue("main", JANITOR_TARGET_MAIN_THREAD));
        janitor_wait_until_idle(JANITOR_TARGET_SHARED);
        janitor_wait_until_idle(JANITOR_TARGET_LAST_WORKER);
        janitor_wait_until_idle(JANITOR_TARGET_MAIN_THREAD);
        auto entries = trace.entries();
        EXPECT_EQ(entries.size(), 3u);
        for (const Trace::Entry &e : entries) {
            // With no worker every job, shared ones included, is expected to run on this thread
            // during the waits.
            if (workers == 0 || e.label == "main") {
                EXPECT_EQ(e.thread_id, SDL_ThreadID()) << e.label;
            }
        }
        janitor_quit();
        // Once the full worker count for two processors started, larger budgets are not tried.
        if (workers == janitor_worker_count_for(2)) {
            break;
        }
    }
    EXPECT_TRUE(saw_no_workers);
}

// A job that queues another job keeps working when the follow-up lands on the
// queue the job itself came from.
TEST_F(Janitor, JobsMayQueueJobs) {
    ASSERT_EQ(janitor_init_for(16), 1);
    struct Chain {
        Trace *trace;
        int target;
        int left;
        static void job(void *data) {
            Chain *chain = static_cast<Chain *>(data);
            chain->trace->add(current_thread_name());
            // Pre-decrement makes left 3 give three runs: after the runs left is 2, 1 and 0, and
            // only the first two queue a follow-up.
            if (--chain->left > 0) {
                // The result is not checked here; a refused follow-up shows up as left staying
                // above 0.
                janitor_queue_job(Chain::job, chain, chain->target, 0);
            }
        }
    };
    Trace trace;
    Chain own{&trace, 2, 3};
    Chain main{&trace, JANITOR_TARGET_MAIN_THREAD, 3};
    ASSERT_EQ(janitor_queue_job(Chain::job, &own, own.target, 0), 1);
    ASSERT_EQ(janitor_queue_job(Chain::job, &main, main.target, 0), 1);
    janitor_wait_until_idle(own.target);
    // Waiting on the main-thread queue must also run follow-ups queued while it drains, giving six
    // entries in all.
    janitor_wait_until_idle(main.target);
    EXPECT_EQ(own.left, 0);
    EXPECT_EQ(main.left, 0);
    EXPECT_EQ(trace.entries().size(), 6u);
}

}  // namespace

#include "util/janitor.h"

#include <SDL.h>

#include <atomic>

namespace {

enum { PRIORITY_LOW = 0, PRIORITY_NORMAL = 1 };

// A stop request travels as a node without a callback, so it keeps its place
// behind the jobs already waiting in a worker's own queue.
struct JobNode {
    JanitorJob callback;
    void *userdata;
    JobNode *next;
};

struct JanitorQueue {
    // Set once the janitor shuts down: the queue takes no more jobs.
    std::atomic<int> quit;
    SDL_Thread *thread;
    int priority;
    JobNode *head;
    JobNode *tail;
    // Jobs queued and not yet finished. C++ atomics rather than SDL's, so
    // that thread checkers see the hand-over from a finished job to a waiter.
    std::atomic<int> pending;
    SDL_mutex *lock;
    SDL_sem *wakeup;
    // Made with the worker, so that stopping it cannot fail for want of memory.
    JobNode *stop;
};

// Index 0 is the shared queue, 1..JANITOR_MAX_WORKERS the workers' own queues.
JanitorQueue g_queues[JANITOR_MAX_WORKERS + 1];
JanitorQueue g_main_queue;
// Atomic because running jobs read it while later workers are still starting.
std::atomic<int> g_worker_count{0};
SDL_threadID g_main_thread = 0;
bool g_running = false;

constexpr size_t kWorkerStackSize = 524288;

void reset_queue(JanitorQueue *q) {
    q->quit.store(0);
    q->thread = nullptr;
    q->priority = PRIORITY_NORMAL;
    q->head = nullptr;
    q->tail = nullptr;
    q->pending.store(0);
    q->lock = nullptr;
    q->wakeup = nullptr;
    q->stop = nullptr;
}

void reset_all() {
    for (JanitorQueue &q : g_queues) {
        reset_queue(&q);
    }
    reset_queue(&g_main_queue);
    g_worker_count.store(0);
    g_main_thread = 0;
    g_running = false;
}

bool on_main_thread() { return g_main_thread != 0 && SDL_ThreadID() == g_main_thread; }

JanitorQueue *resolve_target(int target) {
    int workers = g_worker_count.load();
    if (target == JANITOR_TARGET_MAIN_THREAD) {
        return &g_main_queue;
    }
    if (target == JANITOR_TARGET_LAST_WORKER) {
        return &g_queues[workers];
    }
    if (target >= 1 && target <= workers) {
        return &g_queues[target];
    }
    return &g_queues[JANITOR_TARGET_SHARED];
}

void link_node(JanitorQueue *q, JobNode *node, int front) {
    if (front) {
        node->next = q->head;
        q->head = node;
        if (!q->tail) {
            q->tail = node;
        }
    } else {
        if (q->tail) {
            q->tail->next = node;
        } else {
            q->head = node;
        }
        q->tail = node;
    }
    q->pending.fetch_add(1);
}

JobNode *pop_node(JanitorQueue *q) {
    SDL_LockMutex(q->lock);
    JobNode *node = q->head;
    if (node) {
        q->head = node->next;
        if (!q->head) {
            q->tail = nullptr;
        }
        node->next = nullptr;
    }
    SDL_UnlockMutex(q->lock);
    return node;
}

// Takes the whole waiting list at once, so jobs queued by the jobs being run
// wait for the next drain instead of extending this one forever.
void drain_queue(JanitorQueue *q, bool run) {
    if (!q->lock) {
        return;
    }
    SDL_LockMutex(q->lock);
    JobNode *node = q->head;
    q->head = nullptr;
    q->tail = nullptr;
    SDL_UnlockMutex(q->lock);
    while (node) {
        JobNode *next = node->next;
        if (run && node->callback) {
            node->callback(node->userdata);
        }
        SDL_free(node);
        q->pending.fetch_sub(1);
        node = next;
    }
}

void close_queue(JanitorQueue *q) {
    if (!q->lock) {
        return;
    }
    // Under the lock, so that no producer that saw the queue open can still
    // add a job once the close has happened.
    SDL_LockMutex(q->lock);
    q->quit.store(1);
    SDL_UnlockMutex(q->lock);
}

void destroy_queue(JanitorQueue *q) {
    drain_queue(q, false);
    if (q->wakeup) {
        SDL_DestroySemaphore(q->wakeup);
    }
    if (q->lock) {
        SDL_DestroyMutex(q->lock);
    }
    SDL_free(q->stop);
    reset_queue(q);
}

int SDLCALL worker_main(void *data) {
    JanitorQueue *own = static_cast<JanitorQueue *>(data);
    JanitorQueue *shared = &g_queues[JANITOR_TARGET_SHARED];
    if (own->priority != PRIORITY_NORMAL) {
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
    }
    for (;;) {
        JanitorQueue *from = own;
        JobNode *node = pop_node(own);
        if (!node) {
            from = shared;
            node = pop_node(shared);
        }
        if (!node) {
            // One post per queued job, so a wake-up is never lost; surplus
            // posts only cost an empty pass.
            SDL_SemWait(own->wakeup);
            continue;
        }
        JanitorJob callback = node->callback;
        void *userdata = node->userdata;
        SDL_free(node);
        if (!callback) {
            from->pending.fetch_sub(1);
            break;
        }
        callback(userdata);
        from->pending.fetch_sub(1);
    }
    return 0;
}

}  // namespace

extern "C" {

int janitor_worker_count_for(int processors) {
    int p = processors;
    if (p > 7) {
        p = 7;
    }
    if (p < 4) {
        p = 4;
    }
    return p - 3;
}

int janitor_init_for(int processors) {
    if (g_running) {
        SDL_SetError("janitor: already running");
        return 0;
    }
    reset_all();
    g_main_thread = SDL_ThreadID();

    // Without these two queues nothing could be queued at all; with them the
    // janitor works even if no worker starts (the main thread then runs the
    // shared jobs).
    g_main_queue.lock = SDL_CreateMutex();
    g_queues[JANITOR_TARGET_SHARED].lock = SDL_CreateMutex();
    if (!g_main_queue.lock || !g_queues[JANITOR_TARGET_SHARED].lock) {
        destroy_queue(&g_main_queue);
        destroy_queue(&g_queues[JANITOR_TARGET_SHARED]);
        reset_all();
        return 0;
    }
    g_running = true;

    int planned = janitor_worker_count_for(processors);
    for (int i = 1; i <= planned; ++i) {
        JanitorQueue *q = &g_queues[i];
        q->priority = (i == planned) ? PRIORITY_LOW : PRIORITY_NORMAL;
        q->lock = SDL_CreateMutex();
        if (!q->lock) {
            reset_queue(q);
            break;
        }
        q->wakeup = SDL_CreateSemaphore(0);
        q->stop = static_cast<JobNode *>(SDL_calloc(1, sizeof(JobNode)));
        if (q->wakeup && q->stop) {
            char name[16];
            SDL_snprintf(name, sizeof(name), "janitor%d", i);
            q->thread = SDL_CreateThreadWithStackSize(worker_main, name, kWorkerStackSize, q);
        }
        if (!q->thread) {
            destroy_queue(q);
            break;
        }
        g_worker_count.fetch_add(1);
    }
    return 1;
}

int janitor_init(void) { return janitor_init_for(SDL_GetCPUCount()); }

int janitor_thread_count(void) { return g_worker_count.load(); }

int janitor_queue_job(JanitorJob callback, void *userdata, int target, int front) {
    if (!callback) {
        SDL_InvalidParamError("callback");
        return 0;
    }
    JanitorQueue *q = resolve_target(target);
    if (!q->lock) {
        SDL_SetError("janitor: not running");
        return 0;
    }
    if (q->quit.load()) {
        SDL_SetError("janitor: queue is shutting down");
        return 0;
    }
    JobNode *node = static_cast<JobNode *>(SDL_calloc(1, sizeof(JobNode)));
    if (!node) {
        SDL_OutOfMemory();
        return 0;
    }
    node->callback = callback;
    node->userdata = userdata;

    SDL_LockMutex(q->lock);
    if (q->quit.load()) {
        SDL_UnlockMutex(q->lock);
        SDL_free(node);
        SDL_SetError("janitor: queue is shutting down");
        return 0;
    }
    link_node(q, node, front);
    SDL_UnlockMutex(q->lock);

    if (q == &g_main_queue) {
        // Drained by janitor_tick.
    } else if (q->wakeup) {
        SDL_SemPost(q->wakeup);
    } else {
        int workers = g_worker_count.load();
        for (int i = 1; i <= workers; ++i) {
            SDL_SemPost(g_queues[i].wakeup);
        }
    }
    return 1;
}

void janitor_tick(void) {
    if (on_main_thread()) {
        drain_queue(&g_main_queue, true);
    }
    if (g_worker_count.load() == 0) {
        drain_queue(&g_queues[JANITOR_TARGET_SHARED], true);
    }
}

void janitor_wait_until_idle(int target) {
    JanitorQueue *q = resolve_target(target);
    for (;;) {
        janitor_tick();
        if (q->pending.load() <= 0) {
            return;
        }
        SDL_Delay(30);
    }
}

void janitor_quit(void) {
    if (!g_running) {
        return;
    }
    int workers = g_worker_count.load();

    // From here on every queueing attempt fails, also from jobs still
    // running, so nothing can land behind a worker's stop request and be lost.
    close_queue(&g_main_queue);
    for (int i = 0; i <= workers; ++i) {
        close_queue(&g_queues[i]);
    }
    // A worker job may be waiting for main-thread work queued before the close.
    if (on_main_thread()) {
        drain_queue(&g_main_queue, true);
    }

    for (int i = 1; i <= workers; ++i) {
        JanitorQueue *q = &g_queues[i];
        SDL_LockMutex(q->lock);
        link_node(q, q->stop, 0);
        q->stop = nullptr;  // the worker frees it
        SDL_UnlockMutex(q->lock);
        SDL_SemPost(q->wakeup);
    }
    for (int i = 1; i <= workers; ++i) {
        JanitorQueue *q = &g_queues[i];
        if (q->thread) {
            SDL_WaitThread(q->thread, nullptr);
            q->thread = nullptr;
        }
    }

    // Jobs accepted by the shared queue were promised a run (log publishing
    // among them): finish them here rather than dropping them.
    drain_queue(&g_queues[JANITOR_TARGET_SHARED], true);
    // Only reached when quit is called off the main thread.
    drain_queue(&g_main_queue, false);

    for (JanitorQueue &q : g_queues) {
        destroy_queue(&q);
    }
    destroy_queue(&g_main_queue);
    reset_all();
}

}  // extern "C"

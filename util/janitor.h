// Janitor: background worker threads with FIFO job queues, and a queue of
// jobs that run on the main thread.
//
// Targets: 0 the shared queue (any worker); 1..N a worker's own queue; -1 the
// last (low-priority) worker; -3 the main-thread queue; anything else the
// shared queue.
#ifndef MLK_UTIL_JANITOR_H
#define MLK_UTIL_JANITOR_H

#ifdef __cplusplus
extern "C" {
#endif

#define JANITOR_TARGET_SHARED 0
#define JANITOR_TARGET_LAST_WORKER (-1)
#define JANITOR_TARGET_MAIN_THREAD (-3)
#define JANITOR_MAX_WORKERS 4

typedef void (*JanitorJob)(void *userdata);

// Sets up the queues and starts the workers (main thread); 0 if already running or the queues cannot be made.
int janitor_init(void);
// janitor_init as if the machine had this many logical processors.
int janitor_init_for(int processors);
// Number of worker threads running.
int janitor_thread_count(void);
// Queues a job (front: before every waiting job of that queue). 0 if not running, shutting down, or out of memory.
int janitor_queue_job(JanitorJob callback, void *userdata, int target, int front);
// Main thread: runs the waiting main-thread jobs; with no workers, also the shared ones.
void janitor_tick(void);
// Blocks until the addressed queue has no pending jobs; never call it from a job of that queue.
void janitor_wait_until_idle(int target);
// Stops the workers (main thread); jobs already queued run first, later queueing fails. Resets all state.
void janitor_quit(void);

// Worker count for a number of logical processors (1 to 4).
int janitor_worker_count_for(int processors);

#ifdef __cplusplus
}
#endif

#endif

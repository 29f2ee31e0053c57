// Timing points through start-up and the first frames: each stage's time
// since the process's main function began, kept in a fixed table that any
// thread may add to, for the start-up benchmark and for anyone asking where
// start-up's time goes (`--set engine.startup_timing true`).
#ifndef MLK_UTIL_STAGE_CLOCK_H
#define MLK_UTIL_STAGE_CLOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STAGE_CLOCK_SLOTS 64

// Starts the clock (CLOCK_MONOTONIC) and forgets earlier marks; called first thing in main.
void stage_clock_start(void);
// Records a stage reached now. The name must outlive the process (a literal);
// marks past the table's size are dropped. Safe from any thread.
void stage_clock_mark(const char *stage);
// The clock's start, in CLOCK_MONOTONIC nanoseconds (0 before stage_clock_start).
uint64_t stage_clock_origin_ns(void);
// Writes "origin_ns=<ns> name=<ms> name=<ms> ..." (marks in the order they were
// made, milliseconds since the start, 0.01 ms steps) into buf, always
// terminated; returns the length it needed, as snprintf does.
size_t stage_clock_format(char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif

// Frame-rate counting over a sliding window of eight buckets of at least
// 125 ms each (about a second). Both engine threads count their frames with
// it; each counter belongs to the one thread that counts with it.
#ifndef MLK_UTIL_FPS_COUNTER_H
#define MLK_UTIL_FPS_COUNTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FpsCounter {
    uint32_t window_ms;
    uint32_t window_frames;
    uint32_t bucket_start;
    uint32_t bucket_frames;
    uint32_t bucket_ms[8];
    uint32_t bucket_count[8];
    uint32_t bucket_index;
} FpsCounter;

// Counts one frame at SDL_GetTicks() and returns the frames per second, rounded.
unsigned fps_iteration(FpsCounter *counter);
// The same at a given time in milliseconds.
unsigned fps_iteration_at(FpsCounter *counter, uint32_t now_ms);

#ifdef __cplusplus
}
#endif

#endif

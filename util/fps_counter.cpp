/*
 * Counts frames in eight rotating buckets. Each bucket closes after at least 125 ms and replaces
 * the oldest bucket's time and frames in the running window totals, so the rate covers the closed
 * buckets plus the open one.
 */
#include "util/fps_counter.h"

#include <SDL.h>

extern "C" {

unsigned fps_iteration_at(FpsCounter *c, uint32_t now) {
    c->bucket_frames += 1;
    uint32_t elapsed = now - c->bucket_start;
    uint32_t open_frames = c->bucket_frames;
    if (elapsed >= 125) {
        const uint32_t i = c->bucket_index;
        c->window_ms += elapsed - c->bucket_ms[i];
        c->window_frames += c->bucket_frames - c->bucket_count[i];
        c->bucket_ms[i] = elapsed;
        c->bucket_count[i] = c->bucket_frames;
        c->bucket_start = now;
        c->bucket_frames = 0;
        // Masking with 7 cycles the index through 0..7.
        c->bucket_index = (i + 1) & 7;
        elapsed = 0;
        open_frames = 0;
    }
    const uint32_t ms = elapsed + c->window_ms;
    if (ms == 0) {
        return 0;
    }
    const double frames = static_cast<double>(open_frames) + static_cast<double>(c->window_frames);
    // Rounds to nearest: 59 frames over 1000 ms gives 59.5, which rounds to 60.
    return static_cast<unsigned>(frames / (static_cast<double>(ms) / 1000.0) + 0.5);
}

unsigned fps_iteration(FpsCounter *c) { return fps_iteration_at(c, SDL_GetTicks()); }

}  // extern "C"

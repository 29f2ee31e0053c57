/*
 * Records named timestamps in a fixed table. stage_clock_mark claims the next slot with an atomic
 * counter, writes the time, then publishes the name with release ordering. stage_clock_format
 * reads each name with acquire ordering, so it prints only slots whose time is already visible.
 * stage_clock_start clears the names and the counter and sets the origin.
 */
#include "util/stage_clock.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

namespace {

struct Mark {
    std::atomic<const char *> name{nullptr};  // set last: a named slot is complete
    uint64_t ns = 0;
};

std::atomic<uint64_t> origin{0};
std::atomic<unsigned> used{0};
Mark marks[STAGE_CLOCK_SLOTS];

uint64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

extern "C" {

void stage_clock_start(void) {
    for (Mark &m : marks) {
        m.name.store(nullptr, std::memory_order_relaxed);
    }
    used.store(0);
    origin.store(now_ns());
}

void stage_clock_mark(const char *stage) {
    const uint64_t t = now_ns();
    // The counter keeps growing past the table size, so each caller gets its own slot. A null name
    // still uses up a slot, which stays unnamed and is skipped when formatting.
    const unsigned slot = used.fetch_add(1);
    if (slot >= STAGE_CLOCK_SLOTS || !stage) {
        return;
    }
    marks[slot].ns = t;
    marks[slot].name.store(stage, std::memory_order_release);
}

uint64_t stage_clock_origin_ns(void) { return origin.load(); }

size_t stage_clock_format(char *buf, size_t size) {
    const uint64_t start = origin.load();
    std::string text = "origin_ns=" + std::to_string(start);
    // Caps the count at the table size because used may exceed it; slots that are claimed but not
    // yet named are skipped.
    const unsigned n = used.load() < STAGE_CLOCK_SLOTS ? used.load() : STAGE_CLOCK_SLOTS;
    for (unsigned i = 0; i < n; ++i) {
        const char *name = marks[i].name.load(std::memory_order_acquire);
        if (name) {
            char ms[32];
            snprintf(ms, sizeof ms, "%.2f", static_cast<double>(marks[i].ns - start) / 1e6);
            text += ' ';
            text += name;
            text += '=';
            text += ms;
        }
    }
    if (buf && size > 0) {
        // Copies at most size - 1 bytes. For example, a 30-byte text with size 16 copies 15 bytes
        // plus the terminator and returns 30, so the caller knows 31 bytes are needed.
        const size_t copied = text.size() < size ? text.size() : size - 1;
        memcpy(buf, text.data(), copied);
        buf[copied] = '\0';
    }
    return text.size();
}

}  // extern "C"

#include "tests/support/alloc_failure.h"

#include <SDL.h>

#include <algorithm>

namespace mlk_test {

namespace {

SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;

thread_local bool armed = false;
thread_local int budget = -1;              // -1: refuse only the listed numbers
thread_local std::vector<int> *fail_at = nullptr;
thread_local int seen = 0;
thread_local bool refused_any = false;

bool refuse() {
    if (!armed) {
        return false;
    }
    const int n = ++seen;
    bool fail;
    if (fail_at) {
        fail = std::find(fail_at->begin(), fail_at->end(), n) != fail_at->end();
    } else {
        fail = n > budget;
    }
    refused_any = refused_any || fail;
    return fail;
}

void *SDLCALL test_malloc(size_t size) { return refuse() ? nullptr : real_malloc(size); }
void *SDLCALL test_calloc(size_t n, size_t size) { return refuse() ? nullptr : real_calloc(n, size); }
void *SDLCALL test_realloc(void *p, size_t size) { return refuse() ? nullptr : real_realloc(p, size); }
void SDLCALL test_free(void *p) { real_free(p); }

// Installed before main, while no other thread can be allocating, and never
// removed: the functions pass through unless a test arms them.
const bool installed = [] {
    SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
    return SDL_SetMemoryFunctions(test_malloc, test_calloc, test_realloc, test_free) == 0;
}();

void arm() {
    (void)installed;
    // SDL 2.26 recurses without end when the allocation of a thread's error
    // buffer itself fails, so the buffer is made before anything is refused.
    SDL_GetError();
    seen = 0;
    refused_any = false;
    armed = true;
}

}  // namespace

AllocFailure::AllocFailure(int allowed) {
    budget = allowed;
    fail_at = nullptr;
    arm();
}

AllocFailure::AllocFailure(std::initializer_list<int> numbers) {
    fail_at = new std::vector<int>(numbers);
    arm();
}

AllocFailure::~AllocFailure() {
    armed = false;
    delete fail_at;
    fail_at = nullptr;
}

int AllocFailure::count() const { return seen; }

bool AllocFailure::refused() const { return refused_any; }

}  // namespace mlk_test

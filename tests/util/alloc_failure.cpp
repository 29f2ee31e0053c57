#include "tests/util/alloc_failure.h"

#include <SDL.h>

namespace mlk_test {

namespace {

SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;

thread_local bool armed = false;
thread_local int budget = 0;
thread_local bool refused_any = false;

bool refuse() {
    if (!armed) {
        return false;
    }
    if (budget > 0) {
        --budget;
        return false;
    }
    refused_any = true;
    return true;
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

}  // namespace

AllocFailure::AllocFailure(int allowed) {
    (void)installed;
    // SDL 2.26 recurses without end when the allocation of a thread's error
    // buffer itself fails, so the buffer is made before anything is refused.
    SDL_GetError();
    budget = allowed;
    refused_any = false;
    armed = true;
}

AllocFailure::~AllocFailure() { armed = false; }

bool AllocFailure::refused() const { return refused_any; }

}  // namespace mlk_test

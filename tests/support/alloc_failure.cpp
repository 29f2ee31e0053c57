#include "tests/support/alloc_failure.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby/array.h>
#include <mruby/error.h>

#include <algorithm>
#include <cstdlib>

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
thread_local bool interpreter_only = false;
thread_local bool in_interpreter = false;

bool refuse() {
    if (!armed || (interpreter_only && !in_interpreter)) {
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

void arm(AllocFailure::Scope scope) {
    (void)installed;
    // SDL 2.26 recurses without end when the allocation of a thread's error
    // buffer itself fails, so the buffer is made before anything is refused.
    SDL_GetError();
    seen = 0;
    refused_any = false;
    interpreter_only = scope == AllocFailure::Scope::Interpreter;
    armed = true;
}

// More than the free slots a test interpreter's heap has.
constexpr mrb_int kHeldObjects = mrb_int{1} << 17;

mrb_value hold_new_objects(mrb_state *mrb, void *ud) {
    const mrb_value holder = *static_cast<mrb_value *>(ud);
    for (mrb_int i = 0; i < kHeldObjects; ++i) {
        const int ai = mrb_gc_arena_save(mrb);
        mrb_ary_set(mrb, holder, i, mrb_ary_new(mrb));
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

}  // namespace

void *interpreter_allocf(mrb_state *, void *p, size_t size, void *) {
    if (size == 0) {
        SDL_free(p);
        return nullptr;
    }
    in_interpreter = true;
    void *q = SDL_realloc(p, size);
    in_interpreter = false;
    return q;
}

AllocFailure::AllocFailure(int allowed, Scope scope) {
    budget = allowed;
    fail_at = nullptr;
    arm(scope);
}

AllocFailure::AllocFailure(std::initializer_list<int> numbers) {
    fail_at = new std::vector<int>(numbers);
    arm(Scope::Everything);
}

AllocFailure::~AllocFailure() {
    armed = false;
    interpreter_only = false;
    delete fail_at;
    fail_at = nullptr;
}

int AllocFailure::count() const { return seen; }

bool AllocFailure::refused() const { return refused_any; }

bool AllocFailure::exhaust_object_heap(mrb_state *mrb) {
    armed = false;
    mrb_value holder = mrb_ary_new_capa(mrb, kHeldObjects);
    mrb_gc_register(mrb, holder);
    // One restore shrinks a grown arena to a quarter at most; a few bring it back to its first size.
    for (int i = 0; i < 8; ++i) {
        mrb_gc_arena_restore(mrb, 0);
    }
    // Garbage freed later would give the heap free slots again.
    mrb_full_gc(mrb);
    armed = true;
    mrb_bool ran_out = FALSE;
    mrb_protect_error(mrb, hold_new_objects, &holder, &ran_out);
    mrb->exc = nullptr;
    return ran_out;
}

void expect_survives_starved_interpreter(mrb_state *mrb, const std::function<void()> &call) {
    EXPECT_EXIT(
        {
            AllocFailure fail(0, AllocFailure::Scope::Interpreter);
            if (!fail.exhaust_object_heap(mrb)) std::_Exit(4);
            const int before = fail.count();
            call();
            // 3: the call never asked the interpreter for memory, so it proved nothing.
            std::_Exit(fail.count() > before ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace mlk_test

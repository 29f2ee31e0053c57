// Makes SDL's allocation functions fail on demand, on the calling thread only,
// so out-of-memory paths can be driven from tests while other threads keep
// allocating normally.
#ifndef MLK_TESTS_SUPPORT_ALLOC_FAILURE_H
#define MLK_TESTS_SUPPORT_ALLOC_FAILURE_H

#include <mruby.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

namespace mlk_test {

// An allocator for mrb_open_allocf that takes the interpreter's memory through
// SDL's functions, so that an AllocFailure reaches the interpreter as well.
void *interpreter_allocf(mrb_state *mrb, void *p, size_t size, void *ud);

class AllocFailure {
public:
    // Which allocations are counted and refused.
    enum class Scope {
        Everything,   // every SDL allocation on the calling thread
        Interpreter,  // only those of an interpreter opened with interpreter_allocf
    };
    // The calling thread's allocations succeed `budget` times, then fail.
    explicit AllocFailure(int budget, Scope scope = Scope::Everything);
    // The calling thread's allocations numbered in `fail_at` fail (1 = the next one).
    AllocFailure(std::initializer_list<int> fail_at);
    ~AllocFailure();
    AllocFailure(const AllocFailure &) = delete;
    AllocFailure &operator=(const AllocFailure &) = delete;
    // Allocations seen so far on this thread.
    int count() const;
    // Whether an allocation has been refused so far.
    bool refused() const;
    // For Scope::Interpreter: takes every free slot of the interpreter's
    // object heap (holding the objects for the interpreter's lifetime), so
    // that from now on making any Ruby object needs memory and is refused,
    // not only the larger ones. Empties the GC arena first, so that the code
    // under test neither grows nor shrinks it. False if the heap never ran out.
    bool exhaust_object_heap(mrb_state *mrb);
};

// Runs `call` in a child process whose interpreter (opened with
// interpreter_allocf) has no memory left, and expects the child to live
// through it: a call into Ruby that makes a value outside its protection
// would abort. The child also fails when `call` never asked the interpreter
// for memory, so a case cannot pass without testing anything.
void expect_survives_starved_interpreter(mrb_state *mrb, const std::function<void()> &call);

}  // namespace mlk_test

#endif

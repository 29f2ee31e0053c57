// Makes SDL's allocation functions fail on demand, on the calling thread only,
// so out-of-memory paths can be driven from tests while other threads keep
// allocating normally.
#ifndef MLK_TESTS_SUPPORT_ALLOC_FAILURE_H
#define MLK_TESTS_SUPPORT_ALLOC_FAILURE_H

#include <initializer_list>
#include <vector>

namespace mlk_test {

class AllocFailure {
public:
    // The calling thread's allocations succeed `budget` times, then fail.
    explicit AllocFailure(int budget);
    // The calling thread's allocations numbered in `fail_at` fail (1 = the next one).
    AllocFailure(std::initializer_list<int> fail_at);
    ~AllocFailure();
    AllocFailure(const AllocFailure &) = delete;
    AllocFailure &operator=(const AllocFailure &) = delete;
    // Allocations seen so far on this thread.
    int count() const;
    // Whether an allocation has been refused so far.
    bool refused() const;
};

}  // namespace mlk_test

#endif

// Makes SDL's allocation functions fail on demand, on the calling thread only,
// so that out-of-memory paths can be driven from tests. Other threads keep
// allocating normally.
#ifndef MLK_TESTS_UTIL_ALLOC_FAILURE_H
#define MLK_TESTS_UTIL_ALLOC_FAILURE_H

namespace mlk_test {

// While alive, the calling thread's SDL allocations succeed `budget` times and
// then fail.
class AllocFailure {
public:
    explicit AllocFailure(int budget);
    ~AllocFailure();
    AllocFailure(const AllocFailure &) = delete;
    AllocFailure &operator=(const AllocFailure &) = delete;
    // Whether an allocation has been refused so far.
    bool refused() const;
};

}  // namespace mlk_test

#endif

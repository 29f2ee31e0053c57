// Kernel#sleep and Kernel#exit.
#include <gtest/gtest.h>

#include <mruby/compile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/bindings/bindings_fixture.h"

namespace mlk_test {
namespace {

// Adds a way to run code that ends the process, in a forked child whose output and exit status the
// test reads.
class KernelTest : public RubyTest {
protected:
    struct Outcome {
        int status;  // exit status, or -1 when the child did not exit normally
        std::string out;
    };

    // Runs source in a forked copy of the interpreter with standard output on a pipe.
    Outcome run_in_child(const std::string &source) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // Flushed before forking, so output still buffered in the parent is not written a second
        // time by the child.
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's standard output goes to the write end of the pipe; both original
            // descriptors are then closed.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            mrb_load_nstring(mrb_, source.data(), source.size());
            _exit(99);  // exit did not end the process
        }
        // The parent closes its write end, so `read` sees end of file once the child has exited.
        close(fds[1]);
        Outcome o{-1, ""};
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            o.out.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal keeps status -1.
        if (WIFEXITED(status)) {
            o.status = WEXITSTATUS(status);
        }
        return o;
    }
};

// `sleep` answers the whole seconds it slept, rounded down, so 0.001 gives 0. Negative values and
// NaN are refused with the same message, values that are not numbers raise TypeError, and the
// interval is required.
TEST_F(KernelTest, SleepChecksItsIntervalAndAnswersWholeSeconds) {
    struct Case {
        const char *source;
        const char *expected;
    };
    const Case cases[] = {
        {"sleep(0)", "0"},
        {"sleep(0.001)", "0"},
        {"Kernel.sleep(0.0)", "0"},
        {"sleep(-1)", "raised ArgumentError: time interval must not be negative"},
        {"sleep(-0.5)", "raised ArgumentError: time interval must not be negative"},
        {"sleep(Float::NAN)", "raised ArgumentError: time interval must not be negative"},
        {"sleep('1')", "raised TypeError: can't convert String into time interval"},
        {"sleep(nil)", "raised TypeError: can't convert nil into time interval"},
        {"sleep", "raised ArgumentError: wrong number of arguments (given 0, expected 1)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

// true gives status 0, false gives 1, and an Integer is used as it is, including when `exit` is
// called from deep in nested calls.
TEST_F(KernelTest, ExitEndsTheProcessWithItsStatusAfterFlushing) {
    struct Case {
        const char *source;
        int status;
    };
    const Case cases[] = {
        {"exit", 0},
        {"exit(true)", 0},
        {"exit(false)", 1},
        {"exit(7)", 7},
        {"Kernel.exit(3)", 3},
        {"def deep(n); n == 0 ? exit(5) : deep(n - 1); end; deep(20)", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // Buffered output must reach the pipe although the process ends at once.
        const Outcome o = run_in_child(std::string("print 'bye'\n") + c.source);
        // A status of 99 here means `exit` returned instead of ending the child.
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "bye");
    }
}

// Strings and nil are refused before the process ends, so this runs in the test's own interpreter
// without forking.
TEST_F(KernelTest, ExitRejectsOtherStatuses) {
    EXPECT_EQ(run("exit('0')"), "raised TypeError: wrong argument type String (expected Integer, true or false)");
    EXPECT_EQ(run("exit(nil)"), "raised TypeError: wrong argument type nil (expected Integer, true or false)");
}

}  // namespace
}  // namespace mlk_test

// An interpreter with the native classes registered, driven from Ruby source.
#ifndef MLK_TESTS_BINDINGS_BINDINGS_FIXTURE_H
#define MLK_TESTS_BINDINGS_BINDINGS_FIXTURE_H

#include <gtest/gtest.h>

#include <mruby.h>

#include <string>

#include "host/engine.h"

namespace mlk_test {

class RubyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the native classes on the interpreter (done once by SetUp).
    int init_ffi();
    // Runs Ruby source and gives the inspect text of its value, or
    // "raised <Class>: <message>" when it raised.
    std::string run(const std::string &source);
    // Runs Ruby source that must not raise and returns its value (a String's bytes).
    std::string run_string(const std::string &source);

    mrb_state *mrb_ = nullptr;
    EngineContext ctx_{};
};

// Everything written to file descriptor 1 between construction and finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string finish();

private:
    int saved_fd_ = -1;
    int file_fd_ = -1;
};

}  // namespace mlk_test

#endif

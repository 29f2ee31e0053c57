/*
 * Gives each bindings test its own mruby interpreter with the engine's native classes registered,
 * plus helpers that evaluate Ruby source and return the result as a C++ string. run wraps the
 * source so Ruby itself rescues any exception and turns it into text, while run_string reports
 * every failure as one fixed string. Both restore the GC arena, so repeated calls do not pile up
 * protected values. StdoutCapture redirects descriptor 1 into an unnamed temporary file until
 * finish reads it back.
 */
#include "tests/bindings/bindings_fixture.h"

#include <mruby/compile.h>
#include <mruby/string.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "bindings/ffi.h"

namespace mlk_test {

void RubyTest::SetUp() {
    mrb_ = mrb_open();
    ASSERT_NE(mrb_, nullptr);
    ctx_.mrb = mrb_;
    ASSERT_EQ(init_ffi(), 1) << SDL_GetError();
}

void RubyTest::TearDown() {
    if (mrb_) {
        mrb_close(mrb_);
    }
}

int RubyTest::init_ffi() { return ffi_init(&ctx_, nullptr); }

std::string RubyTest::run(const std::string &source) {
    // The rescue runs in Ruby, so the test needs no protected calls of its own.
    const std::string wrapped = "begin\n(" + source +
                                ").inspect\nrescue Exception => e\n"
                                "\"raised #{e.class}: #{e.message}\"\nend";
    const int arena = mrb_gc_arena_save(mrb_);
    const mrb_value v = mrb_load_nstring(mrb_, wrapped.data(), wrapped.size());
    std::string out;
    // Runtime exceptions are rescued inside the wrapper, so an exception here means the text
    // itself failed to load, such as a syntax error; clearing it keeps later calls from seeing it.
    if (mrb_->exc) {
        mrb_->exc = nullptr;
        out = "(the test's source did not load)";
    } else if (mrb_string_p(v)) {
        out.assign(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
    } else {
        out = "(not a String)";
    }
    mrb_gc_arena_restore(mrb_, arena);
    return out;
}

std::string RubyTest::run_string(const std::string &source) {
    const int arena = mrb_gc_arena_save(mrb_);
    const mrb_value v = mrb_load_nstring(mrb_, source.data(), source.size());
    std::string out = "(raised or not a String)";
    if (!mrb_->exc && mrb_string_p(v)) {
        out.assign(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
    }
    mrb_->exc = nullptr;
    mrb_gc_arena_restore(mrb_, arena);
    return out;
}

StdoutCapture::StdoutCapture() {
    // Pending stdio output is flushed first so it reaches the real stdout rather than the capture.
    fflush(stdout);
    FILE *f = tmpfile();
    // The descriptor is duplicated before fclose, so the temporary file stays open after its FILE
    // is closed.
    file_fd_ = dup(fileno(f));
    fclose(f);
    saved_fd_ = dup(1);
    dup2(file_fd_, 1);
}

StdoutCapture::~StdoutCapture() {
    // finish sets saved_fd_ to -1, so the destructor restores stdout only when finish was never
    // called.
    if (saved_fd_ >= 0) {
        finish();
    }
}

std::string StdoutCapture::finish() {
    fflush(stdout);
    dup2(saved_fd_, 1);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string out;
    // Writes left the offset at the end of the file; it is rewound before reading.
    lseek(file_fd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(file_fd_, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(file_fd_);
    return out;
}

}  // namespace mlk_test

// Kernel#sleep and Kernel#exit, which the packaged interpreter was built without.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <mruby.h>
#include <mruby/gc.h>

#include "bindings/ffi.h"
#include "config/log.h"

// In the library, not declared in its headers.
extern "C" void mrb_incremental_gc(mrb_state *mrb);

namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Sleeps through signals; an infinite or absurdly long interval sleeps forever.
void sleep_seconds(double seconds) {
    constexpr double kForever = 1e15;  // some thirty million years
    if (seconds >= kForever) {
        for (;;) {
            pause();
        }
    }
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
    if (left.tv_nsec >= 1000000000L) {
        left.tv_nsec = 999999999L;
    }
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// sleep(seconds) -> whole seconds slept, rounded, as Ruby reports them.
mrb_value kernel_sleep(mrb_state *mrb, mrb_value) {
    mrb_value interval;
    mrb_get_args(mrb, "o", &interval);
    double seconds = 0.0;
    if (mrb_integer_p(interval)) {
        seconds = static_cast<double>(mrb_integer(interval));
    } else if (mrb_float_p(interval)) {
        seconds = mrb_float(interval);
    } else {
        char name[128];
        ffi_type_name(mrb, interval, name, sizeof name);
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %s into time interval", name);
    }
    if (!(seconds >= 0.0)) {  // also NaN
        mrb_raise(mrb, E_ARGUMENT_ERROR, "time interval must not be negative");
    }
    const int64_t start = monotonic_ns();
    sleep_seconds(seconds);
    const double slept = static_cast<double>(monotonic_ns() - start) / 1e9;
    return mrb_int_value(mrb, static_cast<mrb_int>(llround(slept)));
}

// exit(status = true): true is 0, false is 1, an Integer itself.
mrb_value kernel_exit(mrb_state *mrb, mrb_value) {
    mrb_value status = mrb_true_value();
    mrb_get_args(mrb, "|o", &status);
    int code = 0;
    if (mrb_true_p(status)) {
        code = 0;
    } else if (mrb_false_p(status)) {
        code = 1;
    } else if (mrb_integer_p(status)) {
        code = static_cast<int>(mrb_integer(status));
    } else {
        char name[128];
        ffi_type_name(mrb, status, name, sizeof name);
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected Integer, true or false)", name);
    }
    // What was logged or printed so far is the last a developer sees of the
    // game: write it out first.
    LogEntry *pending = log_get_entries();
    log_publish(pending);
    log_free_entries(pending);
    fflush(nullptr);
    // _exit, not exit: the render thread and the janitor workers are still
    // running, and static destructors run under them can crash the process on
    // its way out and replace the status with a crash's.
    _exit(code);
}

// GC.finish_cycle: runs the collector until the cycle under way, or a new
// one, is complete. In generational mode that is a minor collection (the
// objects made since the last one and the old ones written to since are
// visited, nothing else) unless the old objects have grown enough to call for
// a major one, which is then run whole.
mrb_value gc_finish_cycle(mrb_state *mrb, mrb_value) {
    if (mrb->gc.disabled || mrb->gc.iterating) {
        return mrb_nil_value();
    }
    do {
        mrb_incremental_gc(mrb);
    } while (mrb->gc.state != MRB_GC_STATE_ROOT);
    return mrb_nil_value();
}

const FfiMethod kGcMethods[] = {
    {"finish_cycle", gc_finish_cycle, MRB_ARGS_NONE()},
    {nullptr, nullptr, 0},
};

const FfiMethod kKernelMethods[] = {
    {"sleep", kernel_sleep, MRB_ARGS_REQ(1)},
    {"exit", kernel_exit, MRB_ARGS_OPT(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_kernel_init(mrb_state *mrb) {
    ffi_define_methods(mrb, mrb->kernel_module, kKernelMethods, FFI_MODULE_FUNCTION);
    if (mrb_class_defined(mrb, "GC")) {
        ffi_define_methods(mrb, mrb_module_get(mrb, "GC"), kGcMethods, FFI_MODULE_FUNCTION);
    }
}

}  // extern "C"

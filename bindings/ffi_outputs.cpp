// Native instance methods of VEX::OutputsArray (adding primitives to an outputs collection).
#include <mruby.h>

#include "bindings/ffi.h"

namespace {

const FfiMethod kOutputsArrayMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_outputs(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, ctx->vex_module, "OutputsArray", 1);
    if (!target) {
        return;  // a runtime library without VEX::OutputsArray gets no native collection helpers
    }
    ffi_define_methods(mrb, target, kOutputsArrayMethods, FFI_INSTANCE_METHOD);
}

}  // extern "C"

// Native class methods of the runtime library's Fn (iteration helpers).
#include <mruby.h>

#include "bindings/ffi.h"

namespace {

const FfiMethod kFnMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_fn(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, mrb_obj_value(mrb->object_class), "Fn", 1);
    if (!target) {
        return;  // a runtime library without Fn gets no native helpers
    }
    ffi_define_methods(mrb, target, kFnMethods, FFI_CLASS_METHOD);
}

}  // extern "C"

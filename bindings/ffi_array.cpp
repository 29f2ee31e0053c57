// Native Array methods of the runtime library (block iteration helpers).
#include <mruby.h>

#include "bindings/ffi.h"

namespace {

const FfiMethod kArrayMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_array(EngineContext *ctx) {
    ffi_define_methods(ctx->mrb, ctx->mrb->array_class, kArrayMethods, FFI_INSTANCE_METHOD);
}

}  // extern "C"

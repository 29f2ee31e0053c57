// The place of MatrixFunctions' native module functions. None exist yet: the
// table is empty and the vector and matrix classes are the runtime library's.
#include <mruby.h>

#include "bindings/ffi.h"

namespace {

const FfiMethod kMatrixMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_matrix(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, mrb_obj_value(mrb->object_class), "MatrixFunctions", 0);
    if (!target) {
        return;  // a runtime library without MatrixFunctions gets no native vectors
    }
    ffi_define_methods(mrb, target, kMatrixMethods, FFI_MODULE_FUNCTION);
}

}  // extern "C"

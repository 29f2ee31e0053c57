// The place of VEX::Geometry's native module functions. None exist yet: the
// table is empty and the runtime library's Geometry is Ruby alone.
#include <mruby.h>

#include "bindings/ffi.h"

namespace {

const FfiMethod kGeometryMethods[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_geometry(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, ctx->vex_module, "Geometry", 0);
    if (!target) {
        return;  // a runtime library without VEX::Geometry gets no native geometry
    }
    ffi_define_methods(mrb, target, kGeometryMethods, FFI_MODULE_FUNCTION);
}

}  // extern "C"

#include "bindings/ffi.h"

#include <mruby/class.h>

// The classes exist so the runtime library can hold their instances; their
// native methods arrive with the binding layer.

static EngineContext *ffi_engine = nullptr;
static RenderContext *ffi_render = nullptr;

extern "C" {

void ffi_init(EngineContext *ctx, RenderContext *render) {
    ffi_engine = ctx;
    ffi_render = render;
    mrb_state *mrb = ctx->mrb;
    RClass *ffi = mrb_define_module(mrb, "FFI");
    ctx->ffi_module = mrb_obj_value(ffi);
    ctx->ffi_file_class = mrb_obj_value(mrb_define_class_under(mrb, ffi, "File", mrb->object_class));
    ctx->ffi_misc_class = mrb_obj_value(mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class));
    ctx->ffi_mrb_class = mrb_obj_value(mrb_define_class_under(mrb, ffi, "MRB", mrb->object_class));
    mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
    mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
    (void)ffi_render;
}

}  // extern "C"

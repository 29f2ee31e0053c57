#include "stream/draw_class.h"

#include <mruby/class.h>

// The draw methods arrive with the primitive packers; the class exists so the
// runtime object can hand one out.

extern "C" {

void ffi_draw_define(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *ffi = mrb_module_get(mrb, "FFI");
    ctx->ffi_draw_class = mrb_obj_value(mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class));
}


}  // extern "C"

// FFI::Draw: the Ruby entry points that pack draw commands into the current scene.
#ifndef MLK_STREAM_DRAW_CLASS_H
#define MLK_STREAM_DRAW_CLASS_H

#include <mruby.h>

#ifdef __cplusplus
extern "C" {
#endif

// Defines class FFI::Draw (and the FFI module if missing) with its native
// methods; returns the class. Raises if FFI names something else.
struct RClass *ffi_draw_define(mrb_state *mrb);

#ifdef __cplusplus
}
#endif

#endif

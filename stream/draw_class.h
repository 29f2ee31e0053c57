// FFI::Draw: the Ruby entry points that pack draw commands into the current scene.
#ifndef MLK_STREAM_DRAW_CLASS_H
#define MLK_STREAM_DRAW_CLASS_H

#include "host/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Defines class FFI::Draw with its native methods and stores it in ctx->ffi_draw_class.
void ffi_draw_define(EngineContext *ctx);

#ifdef __cplusplus
}
#endif

#endif

// The native Ruby classes through which the runtime library reaches the engine.
#ifndef MLK_BINDINGS_FFI_H
#define MLK_BINDINGS_FFI_H

#include "host/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records both contexts and registers the FFI module and its classes.
void ffi_init(EngineContext *ctx, RenderContext *render);

#ifdef __cplusplus
}
#endif

#endif

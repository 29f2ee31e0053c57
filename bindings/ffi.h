// The native Ruby classes through which the runtime library reaches the engine.
//
// ffi_init builds the whole Ruby-visible tree once, on the thread that owns
// the interpreter: the FFI module, FFI::File, FFI::Misc, FFI::MRB, FFI::CPtr,
// FFI::Compiler, the additions to the runtime library's own classes and
// modules, Array#value, and Kernel#sleep / Kernel#exit (which the packaged
// interpreter lacks). Each binding file ends in its registration table and
// exposes one define function, called by ffi_init in the order below.
//
// Native methods check every argument before they allocate anything: a Ruby
// raise is a longjmp that skips C++ destructors and leaks engine buffers.
#ifndef MLK_BINDINGS_FFI_H
#define MLK_BINDINGS_FFI_H

#include <mruby.h>
#include <stddef.h>

#include "bindings/engine_context.h"
#include "render/render_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records both contexts and registers every class and method. Runs protected,
// so it may be called with no Ruby frame on the stack; 0 (SDL error holding the
// exception's inspect text) if registration raised, e.g. because FFI already
// names something that is not a module.
int ffi_init(EngineContext *ctx, RenderContext *render);

// The engine context recorded by ffi_init (null before).
EngineContext *ffi_engine_context(void);
// The render context recorded by ffi_init (null before, when none was given,
// or once ffi_forget_render_context ran). Only the main thread may use what it points to.
RenderContext *ffi_render_context(void);
// Forgets the render context before it is deleted (shutdown), so main-thread
// jobs still queued find none.
void ffi_forget_render_context(void);

// What the engine host lends FFI::Misc: the controller slots belong to the
// host, above this layer, so it hands these in instead of being called.
typedef struct FfiHostServices {
    // Closes the raw joystick the engine opened under that id; 0 when there is none.
    int (*close_raw_joystick)(SDL_JoystickID id);
    // Opens a raw joystick's device as a game controller; 0 when it is no controller.
    int (*convert_raw_joystick)(SDL_JoystickID id);
    // Adds a mapping line to SDL's database and to the player's mapping file under base_dir.
    int (*add_controller_mapping)(const char *base_dir, const char *mapping);
} FfiHostServices;

// Installs the host's services (copied; null removes them). Without them the
// controller methods of FFI::Misc do nothing.
void ffi_set_host_services(const FfiHostServices *services);
// The installed services, or null.
const FfiHostServices *ffi_host_services(void);

// Kernel#sleep and Kernel#exit. ffi_init calls it; code that needs them
// earlier (the runtime library's top level) may call it right after the
// interpreter is created; calling it twice is harmless.
void ffi_kernel_init(mrb_state *mrb);

// Per-file registration, called by ffi_init in this order.

// FFI::File's methods (file access for games).
void ffi_file_define(mrb_state *mrb, struct RClass *file_class);
// Storage of the cvar hotload.file_notifications (registered by the host):
// FFI::File#watch uses the system's file notifications only while it is true.
extern int32_t cvar_hotload_file_notifications;
// FFI::Misc's methods; also installs the clipboard watch and starts fresh measuring fonts.
void ffi_misc_define(mrb_state *mrb, struct RClass *misc_class);
// FFI::MRB#eval and #parse.
void ffi_mrb_define(mrb_state *mrb, struct RClass *mrb_class);
// FFI::CPtr as a native-data class with #initialize; remembers the class for ffi_cptr_new.
void ffi_cptr_define(mrb_state *mrb, struct RClass *cptr_class);
// The pointer an FFI::CPtr carries; null for anything else (other native data included).
void *ffi_cptr_get(mrb_value object);
// FFI::Compiler#dump_codegen.
void ffi_compiler_define(mrb_state *mrb, struct RClass *compiler_class);
// Class methods of Fn; skipped when the runtime library has no Fn.
void ffi_init_fn(EngineContext *ctx);
// Module functions of VEX::Geometry (rectangle overlap, searches, find_collisions); skipped when it is missing.
void ffi_init_geometry(EngineContext *ctx);
// Instance methods of VEX::OutputsArray; skipped when it is missing.
void ffi_init_outputs(EngineContext *ctx);
// Module functions of MatrixFunctions (vectors and matrices); skipped when it is missing.
// Also looks the classes Vec2 ... Mat4 up again (into ctx->matrix_classes).
void ffi_init_matrix(EngineContext *ctx);
// Native Array methods of the runtime library.
void ffi_init_array(EngineContext *ctx);

// Helpers shared by the binding files.

// One row of a registration table; a table ends with a row whose name is null.
typedef struct FfiMethod {
    const char *name;
    mrb_func_t func;
    mrb_aspec aspec;
} FfiMethod;

typedef enum FfiMethodKind {
    FFI_INSTANCE_METHOD,
    FFI_CLASS_METHOD,
    FFI_MODULE_FUNCTION,  // callable on the module and as an instance method of includers
} FfiMethodKind;

// Defines every row of a registration table on target, in table order.
void ffi_define_methods(mrb_state *mrb, struct RClass *target, const FfiMethod *table, FfiMethodKind kind);

// Class (want_class) or module named `name` directly under `outer`; null when
// it is missing or of the other kind. Never raises and runs no Ruby code.
struct RClass *ffi_find_class(mrb_state *mrb, mrb_value outer, const char *name, int want_class);
// Writes the name type-check messages give a value into out (cut to fit):
// "nil", "Fixnum", "Symbol", the to_s text of other immediates, else the class name.
void ffi_type_name(mrb_state *mrb, mrb_value value, char *out, size_t capacity);
// Raises TypeError "wrong argument type <name> (expected String)" unless value is a String.
void ffi_check_string(mrb_state *mrb, mrb_value value);

// Raises TypeError "wrong argument type <name> (expected Array)" unless value is an Array or nil.
void ffi_check_array_or_nil(mrb_state *mrb, mrb_value value);
// Calls receiver.method(element) -- or (element, index) when with_index --
// for each element of array, in index order; nil means no elements. The count
// is taken once; each step reads the current storage (nil past its end).
// When collect is an Array, each call's result is pushed onto it. Raises
// TypeError unless array is an Array or nil; the calls' exceptions propagate.
// Only for native methods called from Ruby.
void ffi_each_call(mrb_state *mrb, mrb_value array, mrb_value receiver, mrb_sym method, int with_index,
                   mrb_value collect);

// Text the main thread last read from the clipboard (null clears it). Any
// thread may call it; the text is copied. FFI::Misc#getclipboard answers from
// this copy because the platform clipboard may only be read on the main thread.
void ffi_clipboard_cache_set(const char *text);

#ifdef __cplusplus
}
#endif

#endif

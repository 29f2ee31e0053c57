/* What a native extension loaded into the engine may call.
 *
 * The executable carries the whole mruby 3.1 library and exports its symbols,
 * so an extension includes <mruby.h> and friends as usual (compiled with
 * -DMRB_USE_RATIONAL -DMRB_USE_COMPLEX) and links against nothing: the
 * functions below and the interpreter's API are resolved from the running
 * executable. This header is plain C.
 *
 * The type checks raise Ruby exceptions, which are longjmps: call them before
 * allocating anything, and only from a method invoked by Ruby.
 */
#ifndef MLK_BINDINGS_MLK_EXTENSION_H
#define MLK_BINDINGS_MLK_EXTENSION_H

#include <mruby.h>
#include <mruby/data.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The function every native extension exports. FFI::Misc#vex_dlopen(name)
 * loads "<name>.so" through the game's file system and calls it once per load
 * with the interpreter:
 *
 *     MLK_EXTENSION_EXPORT int mlk_extension_init(mrb_state *mrb)
 *     {
 *         struct RClass *c = mrb_define_module(mrb, "MyExtension");
 *         mrb_define_module_function(mrb, c, "twice", my_twice, MRB_ARGS_REQ(1));
 *         return 1;
 *     }
 *
 * It defines the extension's classes and methods and returns 1, or 0 to
 * refuse (vex_dlopen then raises RuntimeError). It runs inside the Ruby call
 * to vex_dlopen, so it may raise; the exception reaches that caller. An
 * extension is never unloaded once its entry point has run. */
#define MLK_EXTENSION_INIT_NAME "mlk_extension_init"
#if defined(__GNUC__)
#define MLK_EXTENSION_EXPORT __attribute__((visibility("default")))
#else
#define MLK_EXTENSION_EXPORT
#endif
typedef int (*mlk_extension_init_fn)(mrb_state *mrb);

/* A value an extension hands around between its own functions. kind 1 with
 * owns_data != 0 means data is a heap block owned by the record. The record
 * and data come from the system allocator (malloc/free), not SDL's. */
typedef struct mlk_foreign_object {
    int32_t kind;
    void *data;
    int32_t owns_data;
} mlk_foreign_object;

/* Returns if value is true, false or nil; otherwise raises TypeError
 * "wrong argument type <name> (expected true or false)". */
void mlk_typecheck_bool(mrb_state *mrb, mrb_value value);
/* Returns if value is an Integer; otherwise raises the interpreter's TypeError. */
void mlk_typecheck_int(mrb_state *mrb, mrb_value value);
/* Returns if value is a Float; otherwise raises the interpreter's TypeError. */
void mlk_typecheck_float(mrb_state *mrb, mrb_value value);
/* Returns if value is a native-data object whose data type has the struct name
 * of expected_type; otherwise raises TypeError "wrong argument type <name>
 * (expected <name of expected_class>)". */
void mlk_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                             const mrb_data_type *expected_type);
/* A Ruby Float holding the number. */
mrb_value mlk_float_value(mrb_state *mrb, double number);
/* The class RuntimeError, looked up by name (Exception when the constant no longer descends from it). */
struct RClass *mlk_getruntime_error(mrb_state *mrb);
/* The class ArgumentError, looked up by name (Exception when the constant no longer descends from it). */
struct RClass *mlk_getargument_error(mrb_state *mrb);
/* Frees data when kind is 1 and owns_data is set, then the record; null is accepted. */
void mlk_free_foreign_object(mrb_state *mrb, mlk_foreign_object *object);

/* A new FFI::CPtr wrapping pointer (never freed by the garbage collector). */
mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer);
/* Stores pointer in an existing FFI::CPtr and returns the object; a value that
 * is not a native-data object is returned untouched. */
mrb_value ffi_cptr_set(mrb_value object, void *pointer);

#ifdef __cplusplus
}
#endif

#endif

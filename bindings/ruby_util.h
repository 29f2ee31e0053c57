// Calling into Ruby from engine code.
//
// A Ruby raise is a longjmp, and one raised with no Ruby frame on the stack
// aborts the process, so every engine-to-Ruby call runs protected. A pending
// exception is logged once (its inspect text) and cleared.
#ifndef MLK_BINDINGS_RUBY_UTIL_H
#define MLK_BINDINGS_RUBY_UTIL_H

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// mrb_funcall_argv that also passes arguments correctly to a method_missing
// (this interpreter does not, when the call comes from native code). It may raise.
mrb_value mlk_funcall(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const mrb_value *argv);

typedef mrb_value (*MlkProtectedFn)(mrb_state *mrb, void *userdata);

// Runs fn protected; on a raise returns the exception and sets *raised to 1.
// A pending exception left in mrb->exc counts as a raise and is taken out of it.
mrb_value mlk_ruby_protect(mrb_state *mrb, MlkProtectedFn fn, void *userdata, int *raised);
// Runs fn protected; an exception it raised is logged (its inspect text) and
// cleared, nil returned and *raised (optional) set to 1. For calls whose
// argument values must be made inside the protection, where running out of
// memory raises into it instead of aborting the process.
mrb_value mlk_ruby_protect_logged(mrb_state *mrb, MlkProtectedFn fn, void *userdata, int *raised);
// True when `probe`, interned earlier in `cached_for`, still names
// `probe_name` in mrb. Symbols belong to one interpreter and a new one can be
// made where a closed one was (tests make many), so a cache of interned names
// is checked against the interpreter's own table, not its address.
int mlk_ruby_names_current(mrb_state *mrb, const mrb_state *cached_for, mrb_sym probe, const char *probe_name);
// Calls a method by name, protected. On an exception: logs its inspect text
// with SDL_Log, clears it, returns nil and sets *raised (optional) to 1.
mrb_value mlk_ruby_call(mrb_state *mrb, mrb_value receiver, const char *method, mrb_int argc, const mrb_value *argv, int *raised);
// The same with an interned method name (for calls made every frame).
mrb_value mlk_ruby_call_sym(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const mrb_value *argv, int *raised);
// One argument of an engine-to-Ruby call, described natively and made into a
// Ruby value only inside the call's protection: making a String, a Float or
// a large Integer allocates, and an allocation failure raised with no Ruby
// frame on the stack would abort the process.
typedef enum MlkArgType { MLK_ARG_VALUE, MLK_ARG_INT, MLK_ARG_BOOL, MLK_ARG_FLOAT, MLK_ARG_STR } MlkArgType;
typedef struct MlkArg {
    MlkArgType type;
    int64_t i;        // MLK_ARG_INT, MLK_ARG_BOOL
    double f;         // MLK_ARG_FLOAT
    const char *s;    // MLK_ARG_STR: bytes (null: an empty String)
    size_t length;    // MLK_ARG_STR
    mrb_value v;      // MLK_ARG_VALUE: a value that already exists
} MlkArg;

static inline MlkArg mlk_arg_int(int64_t v) {
    MlkArg a = {MLK_ARG_INT, v, 0.0, NULL, 0, mrb_nil_value()};
    return a;
}
static inline MlkArg mlk_arg_bool(int v) {
    MlkArg a = {MLK_ARG_BOOL, v ? 1 : 0, 0.0, NULL, 0, mrb_nil_value()};
    return a;
}
static inline MlkArg mlk_arg_float(double v) {
    MlkArg a = {MLK_ARG_FLOAT, 0, v, NULL, 0, mrb_nil_value()};
    return a;
}
static inline MlkArg mlk_arg_str(const char *bytes, size_t length) {
    MlkArg a = {MLK_ARG_STR, 0, 0.0, bytes, length, mrb_nil_value()};
    return a;
}
static inline MlkArg mlk_arg_value(mrb_value v) {
    MlkArg a = {MLK_ARG_VALUE, 0, 0.0, NULL, 0, v};
    return a;
}

#define MLK_CALL_ARGS_MAX 16

// Calls receiver.method(args...) with at most MLK_CALL_ARGS_MAX arguments made
// inside the protection; on an exception (also one raised while making an
// argument) behaves as mlk_ruby_call_sym.
mrb_value mlk_ruby_call_args(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const MlkArg *args,
                             int *raised);

// The value's inspect text as a new SDL-allocated string (never null unless out of memory).
char *mlk_ruby_inspect(mrb_state *mrb, mrb_value value);
// Logs and clears a pending exception; 1 if there was one.
int mlk_ruby_report_exception(mrb_state *mrb);
// Looks up a constant under a module, checking it is a class (want_class) or a
// module; protected. 0 with SDL's error text set when it is missing or of the wrong kind.
int mlk_ruby_lookup_constant(mrb_state *mrb, mrb_value under, const char *name, int want_class, mrb_value *out);
// A copy (SDL-allocated) of a String's text; null for other values and for
// texts holding a 0 byte, which would name something else than was meant.
char *mlk_ruby_string_dup(mrb_value value);
// Runs Ruby source at the top level, protected; 0 (exception logged and cleared) if it raised.
int mlk_ruby_eval(mrb_state *mrb, const char *source);
// A new String of length bytes; the SDL-allocated buffer is freed in every case,
// also when creating the String raises (the exception is raised after the free).
// Only for native methods called from Ruby.
mrb_value mlk_ruby_str_take(mrb_state *mrb, char *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif

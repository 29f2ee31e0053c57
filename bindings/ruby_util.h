// Calling into Ruby from engine code.
//
// A Ruby raise is a longjmp, and one raised with no Ruby frame on the stack
// aborts the process, so every engine-to-Ruby call runs protected. A pending
// exception is logged once (its inspect text) and cleared.
#ifndef MLK_BINDINGS_RUBY_UTIL_H
#define MLK_BINDINGS_RUBY_UTIL_H

#include <mruby.h>
#include <stddef.h>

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
// Calls a method by name, protected. On an exception: logs its inspect text
// with SDL_Log, clears it, returns nil and sets *raised (optional) to 1.
mrb_value mlk_ruby_call(mrb_state *mrb, mrb_value receiver, const char *method, mrb_int argc, const mrb_value *argv, int *raised);
// The same with an interned method name (for calls made every frame).
mrb_value mlk_ruby_call_sym(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const mrb_value *argv, int *raised);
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

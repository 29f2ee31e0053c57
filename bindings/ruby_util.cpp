/*
 * Calls into the interpreter from native code and turns raises into flags. Each operation is
 * packed into an argument struct and run by a do_ body under mlk_ruby_protect. That function
 * reports a failure both when mrb_protect_error caught a raise and when the call returned normally
 * with an exception left in mrb->exc. The _logged and call variants also log the exception through
 * inspect and return nil. The module also copies Strings out to SDL-allocated C strings, which the
 * caller frees, and copies bytes in.
 */
#include "bindings/ruby_util.h"

#include <SDL.h>
#include <string.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <mruby/variable.h>

namespace {

// Carries one call's receiver, method and arguments through the void pointer that the protected
// body receives.
struct CallArgs {
    mrb_value receiver;
    mrb_sym method;
    mrb_int argc;
    const mrb_value *argv;
};

mrb_value do_call(mrb_state *mrb, void *ud) {
    auto *a = static_cast<CallArgs *>(ud);
    return mlk_funcall(mrb, a->receiver, a->method, a->argc, a->argv);
}

// The arguments are kept as MlkArg descriptions and become Ruby values only inside protection, so
// a raise while building a String is caught like one from the call.
struct LazyCallArgs {
    mrb_value receiver;
    mrb_sym method;
    mrb_int argc;
    const MlkArg *args;
};

// A null string becomes an empty String whatever its length. A bool is true for any nonzero i.
// MLK_ARG_VALUE passes v through unchanged.
mrb_value make_arg(mrb_state *mrb, const MlkArg &a) {
    switch (a.type) {
    case MLK_ARG_INT: return mrb_int_value(mrb, static_cast<mrb_int>(a.i));
    case MLK_ARG_BOOL: return mrb_bool_value(a.i != 0);
    case MLK_ARG_FLOAT: return mrb_float_value(mrb, a.f);
    case MLK_ARG_STR: return mrb_str_new(mrb, a.s ? a.s : "", a.s ? static_cast<mrb_int>(a.length) : 0);
    case MLK_ARG_VALUE: break;
    }
    return a.v;
}

mrb_value do_lazy_call(mrb_state *mrb, void *ud) {
    auto *a = static_cast<LazyCallArgs *>(ud);
    // argc was checked against MLK_CALL_ARGS_MAX in mlk_ruby_call_args before this body runs.
    mrb_value argv[MLK_CALL_ARGS_MAX];
    for (mrb_int i = 0; i < a->argc; ++i) {
        argv[i] = make_arg(mrb, a->args[i]);
    }
    return mlk_funcall(mrb, a->receiver, a->method, a->argc, argv);
}

mrb_value do_inspect(mrb_state *mrb, void *ud) {
    mrb_value v = *static_cast<mrb_value *>(ud);
    mrb_value s = mrb_inspect(mrb, v);
    // An overridden inspect may return anything, and callers copy the result's bytes, so a
    // non-String is replaced.
    if (!mrb_string_p(s)) {
        s = mrb_str_new_cstr(mrb, "(inspect did not return a String)");
    }
    return s;
}

struct LookupArgs {
    mrb_value under;
    const char *name;
};

// mrb_const_get raises when the name is undefined; the caller's protection turns that into a
// failure.
mrb_value do_lookup(mrb_state *mrb, void *ud) {
    auto *a = static_cast<LookupArgs *>(ud);
    return mrb_const_get(mrb, a->under, mrb_intern_cstr(mrb, a->name));
}

mrb_value do_eval(mrb_state *mrb, void *ud) {
    const char *source = static_cast<const char *>(ud);
    mrbc_context *cxt = mrbc_context_new(mrb);
    // An exception from the loaded code is left in mrb->exc, where mlk_ruby_protect picks it up.
    mrb_value result = mrb_load_string_cxt(mrb, source, cxt);
    mrbc_context_free(mrb, cxt);
    return result;
}

struct TakeArgs {
    const char *bytes;
    size_t length;
};

mrb_value do_str_new(mrb_state *mrb, void *ud) {
    auto *a = static_cast<TakeArgs *>(ud);
    return mrb_str_new(mrb, a->bytes, a->length);
}

}  // namespace

extern "C" {

// The detour is taken only when there are arguments and the receiver lacks the method. For
// example, with argc 2 the call becomes method_missing(:name, a, b) with three values. argc 16 or
// more is refused because the name and 15 arguments already fill all 16 slots.
mrb_value mlk_funcall(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const mrb_value *argv) {
    if (argc > 0 && !mrb_respond_to(mrb, receiver, method)) {
        // This interpreter hands a method_missing reached from native code
        // garbage for its arguments, so it is called by name with them.
        mrb_value args[16];
        if (argc >= 16) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "too many arguments for method_missing");
        }
        args[0] = mrb_symbol_value(method);
        for (mrb_int i = 0; i < argc; ++i) {
            args[i + 1] = argv[i];
        }
        return mrb_funcall_argv(mrb, receiver, mrb_intern_lit(mrb, "method_missing"), argc + 1, args);
    }
    return mrb_funcall_argv(mrb, receiver, method, argc, argv);
}

// In both failure cases, result is the exception object and *raised is 1. raised may be null.
mrb_value mlk_ruby_protect(mrb_state *mrb, MlkProtectedFn fn, void *userdata, int *raised) {
    mrb_bool error = FALSE;
    mrb_value result = mrb_protect_error(mrb, fn, userdata, &error);
    int failed = error ? 1 : 0;
    if (mrb->exc) {
        // The call returned normally but left an exception behind.
        result = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        failed = 1;
    }
    if (raised) {
        *raised = failed;
    }
    return result;
}

char *mlk_ruby_inspect(mrb_state *mrb, mrb_value value) {
    // The text is copied to the SDL heap before the arena is restored. The caller frees it with
    // SDL_free. It is null if the allocation fails.
    int ai = mrb_gc_arena_save(mrb);
    int raised = 0;
    mrb_value s = mlk_ruby_protect(mrb, do_inspect, &value, &raised);
    char *text;
    if (raised || !mrb_string_p(s)) {
        text = SDL_strdup("(exception while inspecting a value)");
    } else {
        size_t len = static_cast<size_t>(RSTRING_LEN(s));
        text = static_cast<char *>(SDL_malloc(len + 1));
        if (text) {
            SDL_memcpy(text, RSTRING_PTR(s), len);
            text[len] = '\0';
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return text;
}

static void log_exception(mrb_state *mrb, mrb_value exc) {
    char *text = mlk_ruby_inspect(mrb, exc);
    SDL_Log("%s", text ? text : "(out of memory)");
    SDL_free(text);
}

// Clears the pending exception before logging it, so inspecting it starts with no exception set.
// Returns 1 only if one was pending.
int mlk_ruby_report_exception(mrb_state *mrb) {
    if (!mrb->exc) {
        return 0;
    }
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    log_exception(mrb, exc);
    return 1;
}

mrb_value mlk_ruby_call(mrb_state *mrb, mrb_value receiver, const char *method, mrb_int argc, const mrb_value *argv, int *raised) {
    return mlk_ruby_call_sym(mrb, receiver, mrb_intern_cstr(mrb, method), argc, argv, raised);
}

// On failure the exception is logged and nil returned in its place.
mrb_value mlk_ruby_protect_logged(mrb_state *mrb, MlkProtectedFn fn, void *userdata, int *raised) {
    int failed = 0;
    mrb_value result = mlk_ruby_protect(mrb, fn, userdata, &failed);
    if (failed) {
        log_exception(mrb, result);
        result = mrb_nil_value();
    }
    if (raised) {
        *raised = failed;
    }
    return result;
}

// Returns 1 only if the cache was filled for this same interpreter and probe still names
// probe_name in its symbol table. A symbol cached for another mrb_state gives 0.
int mlk_ruby_names_current(mrb_state *mrb, const mrb_state *cached_for, mrb_sym probe, const char *probe_name) {
    if (!mrb || cached_for != mrb || !probe_name) {
        return 0;
    }
    mrb_int length = 0;
    const char *name = mrb_sym_name_len(mrb, probe, &length);
    const size_t want = SDL_strlen(probe_name);
    return name && static_cast<size_t>(length) == want && SDL_memcmp(name, probe_name, want) == 0;
}

mrb_value mlk_ruby_call_sym(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const mrb_value *argv, int *raised) {
    CallArgs a{receiver, method, argc, argv};
    return mlk_ruby_protect_logged(mrb, do_call, &a, raised);
}

mrb_value mlk_ruby_call_args(mrb_state *mrb, mrb_value receiver, mrb_sym method, mrb_int argc, const MlkArg *args,
                             int *raised) {
    // An argument count outside the range is treated like a raise: it is logged, *raised is set to
    // 1 and nil is returned, and no call is made.
    if (argc < 0 || argc > MLK_CALL_ARGS_MAX) {
        SDL_Log("An engine call into Ruby had %d arguments (at most %d); it was not made.", static_cast<int>(argc),
                MLK_CALL_ARGS_MAX);
        if (raised) {
            *raised = 1;
        }
        return mrb_nil_value();
    }
    LazyCallArgs a{receiver, method, argc, args};
    return mlk_ruby_protect_logged(mrb, do_lazy_call, &a, raised);
}

int mlk_ruby_lookup_constant(mrb_state *mrb, mrb_value under, const char *name, int want_class, mrb_value *out) {
    LookupArgs a{under, name};
    int raised = 0;
    mrb_value v = mlk_ruby_protect(mrb, do_lookup, &a, &raised);
    if (raised) {
        SDL_SetError("the runtime library does not define %s", name);
        return 0;
    }
    // want_class selects whether a class or a module is required. *out is written only on success;
    // otherwise the reason goes to SDL_SetError.
    const bool ok = want_class ? mrb_type(v) == MRB_TT_CLASS : mrb_type(v) == MRB_TT_MODULE;
    if (!ok) {
        SDL_SetError("%s in the runtime library is not a %s", name, want_class ? "class" : "module");
        return 0;
    }
    *out = v;
    return 1;
}

char *mlk_ruby_string_dup(mrb_value value) {
    if (!mrb_string_p(value)) {
        return nullptr;
    }
    const char *bytes = RSTRING_PTR(value);
    const size_t len = static_cast<size_t>(RSTRING_LEN(value));
    // A String with an embedded NUL is refused, because a C string would silently cut it short.
    // Null is also returned for a non-String or a failed allocation.
    if (memchr(bytes, 0, len)) {
        return nullptr;
    }
    char *copy = static_cast<char *>(SDL_malloc(len + 1));
    if (copy) {
        SDL_memcpy(copy, bytes, len);
        copy[len] = '\0';
    }
    return copy;
}

int mlk_ruby_eval(mrb_state *mrb, const char *source) {
    int raised = 0;
    // Returns 1 on success; on a raise, logs the exception and returns 0.
    mrb_value r = mlk_ruby_protect(mrb, do_eval, const_cast<char *>(source), &raised);
    if (raised) {
        log_exception(mrb, r);
        return 0;
    }
    return 1;
}

// Takes ownership of bytes, which are freed on both paths. A raise from building the String is
// passed on to the caller, so this must run inside a Ruby call.
mrb_value mlk_ruby_str_take(mrb_state *mrb, char *bytes, size_t length) {
    TakeArgs a{bytes, length};
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, do_str_new, &a, &failed);
    SDL_free(bytes);
    if (failed) {
        // The free comes first because the raise longjmps and the buffer would otherwise leak.
        mrb_exc_raise(mrb, result);
    }
    return result;
}

}  // extern "C"

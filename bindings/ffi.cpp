/*
 * Registers the engine's native Ruby classes and keeps the process-wide pointers they read.
 * ffi_init stores the engine and render contexts, then runs register_everything under protection
 * to define the FFI module and its classes, the ffi_init_* groups, Array#value, the Kernel
 * additions and the draw class. If that raises, the exception text becomes the SDL error and
 * ffi_init returns 0. The other functions are accessors for those pointers and the optional host
 * services, plus a table-driven method definer, a class lookup and type checks that raise
 * TypeError naming the offending type.
 */
#include "bindings/ffi.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bindings/mlk_extension.h"
#include "bindings/ruby_util.h"
#include "stream/draw_class.h"

// Written once by ffi_init, before any native method can run.
static EngineContext *ffi_engine = nullptr;
// Cleared by ffi_forget_render_context, after which readers get null.
static RenderContext *ffi_render = nullptr;
static FfiHostServices host_services;
// host_services holds a copy of the caller's struct; this flag separates a real copy from the
// zeroed default.
static bool has_host_services = false;

namespace {

// Array#value(index): like Array#[] with one Integer, for the runtime library's hot paths.
mrb_value array_value(mrb_state *mrb, mrb_value self) {
    // The index follows mrb_ary_entry: negatives count from the end and out of range gives nil;
    // e.g. [1, 2].value(-1) is 2.
    mrb_int index = 0;
    mrb_get_args(mrb, "i", &index);
    return mrb_ary_entry(self, index);
}

// The row with a null name ends the table for ffi_define_methods.
const FfiMethod kArrayMethods[] = {
    {"value", array_value, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

mrb_value register_everything(mrb_state *mrb, void *userdata) {
    auto *ctx = static_cast<EngineContext *>(userdata);
    RClass *ffi = mrb_define_module(mrb, "FFI");
    // ffi_module is stored in the context before the init helpers run, since they receive the
    // context.
    ctx->ffi_module = mrb_obj_value(ffi);

    ffi_file_define(mrb, mrb_define_class_under(mrb, ffi, "File", mrb->object_class));
    ffi_misc_define(mrb, mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class));
    ffi_mrb_define(mrb, mrb_define_class_under(mrb, ffi, "MRB", mrb->object_class));

    ffi_cptr_define(mrb, mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class));
    ffi_compiler_define(mrb, mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class));

    ffi_init_fn(ctx);
    ffi_init_geometry(ctx);
    ffi_init_outputs(ctx);
    ffi_init_matrix(ctx);
    ffi_init_array(ctx);

    ffi_define_methods(mrb, mrb->array_class, kArrayMethods, FFI_INSTANCE_METHOD);
    ffi_kernel_init(mrb);
    ffi_draw_define(mrb);
    return mrb_nil_value();
}

// Truncating copy that NUL-terminates whenever capacity is above 0; e.g. capacity 4 and "Symbol"
// gives "Sym".
void copy_cut(char *out, size_t capacity, const char *text, size_t length) {
    if (capacity == 0) {
        return;
    }
    const size_t n = length < capacity - 1 ? length : capacity - 1;
    SDL_memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

int ffi_init(EngineContext *ctx, RenderContext *render) {
    ffi_engine = ctx;
    ffi_render = render;
    // Start-up calls this with no Ruby frame on the stack, where a raise would
    // abort the process instead of reaching a handler.
    int raised = 0;
    // On a raise the returned value is the exception, which is inspected for the SDL error; a null
    // text is reported as out of memory.
    mrb_value exc = mlk_ruby_protect(ctx->mrb, register_everything, ctx, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(ctx->mrb, exc);
        SDL_SetError("registering the native classes raised: %s", text ? text : "(out of memory)");
        SDL_free(text);
        return 0;
    }
    return 1;
}

EngineContext *ffi_engine_context(void) { return ffi_engine; }

RenderContext *ffi_render_context(void) { return ffi_render; }

void ffi_forget_render_context(void) { ffi_render = nullptr; }

// Passing null turns the services off but leaves the last copy in place.
void ffi_set_host_services(const FfiHostServices *services) {
    if (services) {
        host_services = *services;
    }
    has_host_services = services != nullptr;
}

const FfiHostServices *ffi_host_services(void) { return has_host_services ? &host_services : nullptr; }

void ffi_define_methods(mrb_state *mrb, RClass *target, const FfiMethod *table, FfiMethodKind kind) {
    // Defines each row until the null-name terminator, as instance, class or module functions
    // depending on kind.
    for (const FfiMethod *m = table; m->name; ++m) {
        switch (kind) {
            case FFI_INSTANCE_METHOD:
                mrb_define_method(mrb, target, m->name, m->func, m->aspec);
                break;
            case FFI_CLASS_METHOD:
                mrb_define_class_method(mrb, target, m->name, m->func, m->aspec);
                break;
            case FFI_MODULE_FUNCTION:
                mrb_define_module_function(mrb, target, m->name, m->func, m->aspec);
                break;
        }
    }
}

// Null when outer is not a class or module, the constant is undefined there, or it is the other
// kind; interning the name allocates and may raise.
RClass *ffi_find_class(mrb_state *mrb, mrb_value outer, const char *name, int want_class) {
    const mrb_vtype outer_type = mrb_type(outer);
    if (outer_type != MRB_TT_MODULE && outer_type != MRB_TT_CLASS) {
        return nullptr;
    }
    const mrb_sym sym = mrb_intern_cstr(mrb, name);
    if (!mrb_const_defined_at(mrb, outer, sym)) {
        return nullptr;
    }
    const mrb_value v = mrb_const_get(mrb, outer, sym);
    const mrb_vtype wanted = want_class ? MRB_TT_CLASS : MRB_TT_MODULE;
    return mrb_type(v) == wanted ? mrb_class_ptr(v) : nullptr;
}

void ffi_type_name(mrb_state *mrb, mrb_value value, char *out, size_t capacity) {
    const char *name;
    if (mrb_nil_p(value)) {
        name = "nil";
    } else if (mrb_integer_p(value)) {
        // Boxed and immediate Integers alike: the messages predate the unified Integer.
        name = "Fixnum";
    } else if (mrb_symbol_p(value)) {
        name = "Symbol";
    } else if (mrb_immediate_p(value)) {
        // Other immediates print their own value, e.g. true gives "true", cut to fit the buffer.
        const mrb_value text = mrb_obj_as_string(mrb, value);
        copy_cut(out, capacity, RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
        return;
    } else {
        // Heap objects are named by their class.
        name = mrb_obj_classname(mrb, value);
    }
    copy_cut(out, capacity, name, SDL_strlen(name));
}

void ffi_check_string(mrb_state *mrb, mrb_value value) {
    if (mrb_string_p(value)) {
        return;
    }
    char name[128];
    ffi_type_name(mrb, value, name, sizeof name);
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected String)", name);
}

// Exported for native extensions (bindings/mlk_extension.h).

void mlk_typecheck_bool(mrb_state *mrb, mrb_value value) {
    if (mrb_nil_p(value) || mrb_true_p(value) || mrb_false_p(value)) {
        return;
    }
    char name[128];
    ffi_type_name(mrb, value, name, sizeof name);
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)", name);
}

// mrb_check_type raises TypeError when the type differs.
void mlk_typecheck_int(mrb_state *mrb, mrb_value value) { mrb_check_type(mrb, value, MRB_TT_INTEGER); }

void mlk_typecheck_float(mrb_state *mrb, mrb_value value) { mrb_check_type(mrb, value, MRB_TT_FLOAT); }

void mlk_typecheck_aggregate(mrb_state *mrb, mrb_value value, RClass *expected_class,
                             const mrb_data_type *expected_type) {
    if (mrb_data_p(value) && expected_type && expected_type->struct_name) {
        const mrb_data_type *type = DATA_TYPE(value);
        // Compared by name: an extension's copy of a type is a different object.
        if (type && type->struct_name && SDL_strcmp(type->struct_name, expected_type->struct_name) == 0) {
            return;
        }
    }
    char name[128];
    ffi_type_name(mrb, value, name, sizeof name);
    const char *expected = expected_class ? mrb_class_name(mrb, expected_class) : nullptr;
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", name,
               expected ? expected : "(unknown class)");
}

mrb_value mlk_float_value(mrb_state *mrb, double number) { return mrb_float_value(mrb, number); }

RClass *mlk_getruntime_error(mrb_state *mrb) { return mrb_exc_get(mrb, "RuntimeError"); }

RClass *mlk_getargument_error(mrb_state *mrb) { return mrb_exc_get(mrb, "ArgumentError"); }

// Both object and owned data are released with C free, so they have to come from malloc; data is
// freed only for kind 1 with owns_data set.
void mlk_free_foreign_object(mrb_state *mrb, mlk_foreign_object *object) {
    (void)mrb;
    if (!object) {
        return;
    }
    if (object->kind == 1 && object->owns_data) {
        free(object->data);
    }
    free(object);
}

}  // extern "C"

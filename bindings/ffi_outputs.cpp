// Native instance methods of VEX::OutputsArray (adding primitives to an outputs collection).
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>

#include "bindings/ffi.h"
#include "bindings/ruby_util.h"

namespace {

// Interned by ffi_init_outputs, for the interpreter being registered.
struct Names {
    mrb_sym primitive_marker, draw_override, pending, mark_and_id, array_primitive, to_a, not_a_primitive;
};
Names names;

// An Array nested deeper than this holds itself (directly or not): recursing
// on would overflow the native stack.
const int kMaxNesting = 256;

bool kind_of(mrb_state *mrb, mrb_value value, mrb_value klass) {
    const mrb_vtype t = mrb_type(klass);
    return (t == MRB_TT_CLASS || t == MRB_TT_MODULE) && mrb_obj_is_kind_of(mrb, value, mrb_class_ptr(klass));
}

// The classes come from the engine context, filled once the runtime library
// is loaded; a missing one recognises nothing.
bool is_primitive(mrb_state *mrb, const EngineContext *ctx, mrb_value value) {
    if (mrb_hash_p(value) || kind_of(mrb, value, ctx->open_entity_class) || kind_of(mrb, value, ctx->struct_class)) {
        return true;
    }
    if (mrb_respond_to(mrb, value, names.draw_override)) {
        return true;
    }
    if (!mrb_respond_to(mrb, value, names.primitive_marker)) {
        return false;
    }
    const mrb_value marker = mlk_funcall(mrb, value, names.primitive_marker, 0, nullptr);
    // false is a marker too: only nil and :pending say "not yet a primitive".
    return !mrb_nil_p(marker) && !(mrb_symbol_p(marker) && mrb_symbol(marker) == names.pending);
}

bool all_primitives(mrb_state *mrb, const EngineContext *ctx, mrb_value list) {
    const mrb_int count = RARRAY_LEN(list);
    const int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; ++i) {
        const bool primitive = is_primitive(mrb, ctx, mrb_ary_entry(list, i));
        mrb_gc_arena_restore(mrb, arena);
        if (!primitive) {
            return false;
        }
    }
    return true;
}

void add_dwim(mrb_state *mrb, const EngineContext *ctx, mrb_value self, mrb_value value, int depth) {
    if (mrb_nil_p(value)) {
        return;
    }
    if (depth > kMaxNesting) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "outputs: Arrays nested more than %d deep (does an Array hold itself?)",
                   kMaxNesting);
    }
    mrb_value list = value;
    if (!mrb_hash_p(value) && !kind_of(mrb, value, ctx->struct_class)) {
        if (mrb_integer_p(value) || mrb_float_p(value) || mrb_string_p(value) || mrb_symbol_p(value) ||
            mrb_true_p(value)) {
            // Nothing of this kind can be drawn. Outside a production build the
            // runtime's collection raises at the push, so the game's line is in
            // the backtrace; a production build drops it without a word.
            if (ctx->production) {
                return;
            }
            if (mrb_respond_to(mrb, self, names.not_a_primitive)) {
                mlk_funcall(mrb, self, names.not_a_primitive, 1, &value);
                return;
            }
        }
        if (kind_of(mrb, value, ctx->value_type_module)) {
            return;
        }
        if (mrb_array_p(value)) {
            if (RARRAY_LEN(value) == 0) {
                return;
            }
        } else if (kind_of(mrb, value, ctx->enumerable_module)) {
            list = mlk_funcall(mrb, value, names.to_a, 0, nullptr);
            if (mrb_array_p(list) && RARRAY_LEN(list) == 0) {
                return;
            }
        }
    }
    if (!mrb_array_p(list) || is_primitive(mrb, ctx, list)) {
        mrb_ary_push(mrb, self, value);
        return;
    }
    const mrb_int count = RARRAY_LEN(list);
    if (all_primitives(mrb, ctx, list)) {
        for (mrb_int i = 0; i < count; ++i) {
            mrb_ary_push(mrb, self, mrb_ary_entry(list, i));
        }
        return;
    }
    if (mrb_test(mlk_funcall(mrb, self, names.array_primitive, 1, &list))) {
        mlk_funcall(mrb, self, names.mark_and_id, 1, &list);
        mrb_ary_push(mrb, self, list);
        return;
    }
    // list stays pinned by the arena entries made before this point.
    const int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; ++i) {
        add_dwim(mrb, ctx, self, mrb_ary_entry(list, i), depth + 1);
        mrb_gc_arena_restore(mrb, arena);
    }
}

void check_receiver(mrb_state *mrb, mrb_value self) {
    // The Array accessors would corrupt memory on anything else.
    if (!mrb_array_p(self)) {
        char name[128];
        ffi_type_name(mrb, self, name, sizeof name);
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected Array)", name);
    }
}

// OutputsArray#resolved?(value): whether value is a primitive.
mrb_value outputs_resolved_p(mrb_state *mrb, mrb_value) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    return mrb_bool_value(is_primitive(mrb, ffi_engine_context(), value));
}

// OutputsArray#add_dwim(value): adds one primitive or flattens a collection of them; self.
mrb_value outputs_add_dwim(mrb_state *mrb, mrb_value self) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    check_receiver(mrb, self);
    add_dwim(mrb, ffi_engine_context(), self, value, 0);
    return self;
}

const FfiMethod kOutputsArrayMethods[] = {
    {"resolved?", outputs_resolved_p, MRB_ARGS_REQ(1)},
    {"add_dwim", outputs_add_dwim, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_outputs(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, ctx->vex_module, "OutputsArray", 1);
    if (!target) {
        return;  // a runtime library without VEX::OutputsArray gets no native collection helpers
    }
    names.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    names.draw_override = mrb_intern_lit(mrb, "draw_override");
    names.pending = mrb_intern_lit(mrb, "pending");
    names.mark_and_id = mrb_intern_lit(mrb, "mark_and_id!");
    names.array_primitive = mrb_intern_lit(mrb, "array_primitive?");
    names.to_a = mrb_intern_lit(mrb, "to_a");
    names.not_a_primitive = mrb_intern_lit(mrb, "__not_a_primitive__");
    ffi_define_methods(mrb, target, kOutputsArrayMethods, FFI_INSTANCE_METHOD);
}

}  // extern "C"

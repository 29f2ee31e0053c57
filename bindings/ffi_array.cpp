// Native Array methods of the runtime library (block iteration helpers), and
// the iteration loop they share with Fn.
#include <mruby.h>
#include <mruby/array.h>

#include "bindings/ffi.h"
#include "bindings/ruby_util.h"

namespace {

// Array#a_map(&block): a new Array of block.call(e) for each element.
mrb_value array_a_map(mrb_state *mrb, mrb_value self) {
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "&", &block);
    mrb_value result = mrb_ary_new_capa(mrb, RARRAY_LEN(self));
    ffi_each_call(mrb, self, block, mrb_intern_lit(mrb, "call"), 0, result);
    return result;
}

// Array#a_each(&block): block.call(e) for each element; nil.
mrb_value array_a_each(mrb_state *mrb, mrb_value self) {
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "&", &block);
    ffi_each_call(mrb, self, block, mrb_intern_lit(mrb, "call"), 0, mrb_nil_value());
    return mrb_nil_value();
}

const FfiMethod kArrayMethods[] = {
    {"a_map", array_a_map, MRB_ARGS_BLOCK()},
    {"a_each", array_a_each, MRB_ARGS_BLOCK()},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_check_array_or_nil(mrb_state *mrb, mrb_value value) {
    if (mrb_nil_p(value) || mrb_array_p(value)) {
        return;
    }
    char name[128];
    ffi_type_name(mrb, value, name, sizeof name);
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected Array)", name);
}

void ffi_each_call(mrb_state *mrb, mrb_value array, mrb_value receiver, mrb_sym method, int with_index,
                   mrb_value collect) {
    ffi_check_array_or_nil(mrb, array);
    const mrb_int count = mrb_nil_p(array) ? 0 : RARRAY_LEN(array);
    const bool collecting = mrb_array_p(collect);
    // Everything a call leaves in the arena is garbage once its result is
    // pushed: without the restore, thousands of elements pin thousands of objects.
    const int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; ++i) {
        // Read each time: the calls may shrink or replace the storage.
        mrb_value argv[2] = {mrb_ary_entry(array, i), mrb_int_value(mrb, i)};
        const mrb_value result = mlk_funcall(mrb, receiver, method, with_index ? 2 : 1, argv);
        if (collecting) {
            mrb_ary_push(mrb, collect, result);
        }
        mrb_gc_arena_restore(mrb, arena);
    }
}

void ffi_init_array(EngineContext *ctx) {
    ffi_define_methods(ctx->mrb, ctx->mrb->array_class, kArrayMethods, FFI_INSTANCE_METHOD);
}

}  // extern "C"

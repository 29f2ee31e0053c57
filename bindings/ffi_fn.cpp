// Native class methods of the runtime library's Fn (iteration helpers).
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/variable.h>

#include "bindings/ffi.h"

namespace {

// Fn.each_send(array, target, method): target.method(e) for each element; nil.
mrb_value fn_each_send(mrb_state *mrb, mrb_value) {
    mrb_value array, target;
    mrb_sym method;
    mrb_get_args(mrb, "oon", &array, &target, &method);
    ffi_each_call(mrb, array, target, method, 0, mrb_nil_value());
    return mrb_nil_value();
}

// Fn.each_with_index_send(array, target, method): target.method(e, index); nil.
mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value) {
    mrb_value array, target;
    mrb_sym method;
    mrb_get_args(mrb, "oon", &array, &target, &method);
    ffi_each_call(mrb, array, target, method, 1, mrb_nil_value());
    return mrb_nil_value();
}

// Fn.each(array, &block): block.call(e); nil.
mrb_value fn_each(mrb_state *mrb, mrb_value) {
    mrb_value array, block;
    mrb_get_args(mrb, "o&", &array, &block);
    ffi_each_call(mrb, array, block, mrb_intern_lit(mrb, "call"), 0, mrb_nil_value());
    return mrb_nil_value();
}

// Fn.each_with_index(array, &block): block.call(e, index); nil.
mrb_value fn_each_with_index(mrb_state *mrb, mrb_value) {
    mrb_value array, block;
    mrb_get_args(mrb, "o&", &array, &block);
    ffi_each_call(mrb, array, block, mrb_intern_lit(mrb, "call"), 1, mrb_nil_value());
    return mrb_nil_value();
}

// Fn.map(array, &block): a new Array of block.call(e); empty for nil.
mrb_value fn_map(mrb_state *mrb, mrb_value) {
    mrb_value array, block;
    mrb_get_args(mrb, "o&", &array, &block);
    ffi_check_array_or_nil(mrb, array);  // before the result is made
    mrb_value result = mrb_ary_new_capa(mrb, mrb_array_p(array) ? RARRAY_LEN(array) : 0);
    ffi_each_call(mrb, array, block, mrb_intern_lit(mrb, "call"), 0, result);
    return result;
}

const FfiMethod kFnMethods[] = {
    {"each_send", fn_each_send, MRB_ARGS_REQ(3)},
    {"each_with_index_send", fn_each_with_index_send, MRB_ARGS_REQ(3)},
    {"each", fn_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"each_with_index", fn_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"map", fn_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_fn(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    const mrb_value object = mrb_obj_value(mrb->object_class);
    RClass *target = nullptr;
    if (!mrb_const_defined_at(mrb, object, mrb_intern_lit(mrb, "Fn"))) {
        target = mrb_define_class(mrb, "Fn", mrb->object_class);
    } else if (!(target = ffi_find_class(mrb, object, "Fn", 1))) {
        return;  // Fn names something else: the game's, left alone
    }
    ffi_define_methods(mrb, target, kFnMethods, FFI_CLASS_METHOD);
}

}  // extern "C"

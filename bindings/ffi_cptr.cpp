// FFI::CPtr: an opaque native pointer carried through Ruby.
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/data.h>

#include "bindings/ffi.h"
#include "bindings/mlk_extension.h"

namespace {

// Whoever made the pointer owns it; the garbage collector only drops the wrapper.
void cptr_release(mrb_state *, void *) {}

const mrb_data_type kCPtrType = {"CPtr", cptr_release};

// Remembered so that ffi_cptr_new works without a class argument.
RClass *cptr_class = nullptr;

mrb_value cptr_initialize(mrb_state *mrb, mrb_value self) {
    mrb_get_args(mrb, "");
    DATA_PTR(self) = nullptr;
    DATA_TYPE(self) = &kCPtrType;
    return self;
}

const FfiMethod kCPtrMethods[] = {
    {"initialize", cptr_initialize, MRB_ARGS_NONE()},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_cptr_define(mrb_state *mrb, RClass *klass) {
    cptr_class = klass;
    MRB_SET_INSTANCE_TT(klass, MRB_TT_DATA);
    ffi_define_methods(mrb, klass, kCPtrMethods, FFI_INSTANCE_METHOD);
}

mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer) {
    if (!cptr_class) {
        return mrb_nil_value();
    }
    return ffi_cptr_set(mrb_obj_new(mrb, cptr_class, 0, nullptr), pointer);
}

void *ffi_cptr_get(mrb_value object) {
    return mrb_data_p(object) && DATA_TYPE(object) == &kCPtrType ? DATA_PTR(object) : nullptr;
}

mrb_value ffi_cptr_set(mrb_value object, void *pointer) {
    // Writing the data slots of anything but a native-data object would corrupt it.
    if (mrb_data_p(object)) {
        DATA_PTR(object) = pointer;
        DATA_TYPE(object) = &kCPtrType;
    }
    return object;
}

}  // extern "C"

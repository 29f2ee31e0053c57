// Arbitrary bytes as a replay file. The recorder's parser runs in an
// interpreter that loaded it from lark/recording.rb; it either reads the
// file or raises a RuntimeError with a message, never anything else. A file
// it reads writes back, entry by entry, to text it reads to the same entries.
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bindings/ruby_util.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

mrb_state *interpreter() {
    static mrb_state *mrb = nullptr;
    if (mrb) {
        return mrb;
    }
    mrb = mrb_open();
    check(mrb != nullptr);
    FILE *f = std::fopen(MLK_RECORDING_RB, "rb");
    check(f != nullptr);
    static char source[65536];
    const size_t length = std::fread(source, 1, sizeof source - 1, f);
    std::fclose(f);
    source[length] = '\0';
    mrb_load_nstring(mrb, source, length);
    check(mrb->exc == nullptr);
    return mrb;
}

struct Input {
    const uint8_t *data;
    size_t size;
};

// Parses the input, and when it reads, parses its entries written back.
mrb_value parse(mrb_state *mrb, void *userdata) {
    const auto *in = static_cast<const Input *>(userdata);
    mrb_value text = mrb_str_new(mrb, reinterpret_cast<const char *>(in->data), static_cast<mrb_int>(in->size));
    mrb_value recording = mrb_load_string(mrb, "VEX::Recording");
    mrb_value parsed = mrb_funcall(mrb, recording, "parse_replay", 2, text, mrb_str_new_lit(mrb, "fuzz"));
    if (mrb->exc) {
        return mrb_nil_value();
    }
    mrb_value same = mrb_funcall(mrb, recording, "__round_trips?", 1, parsed);
    check(mrb->exc == nullptr && mrb_test(same));
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrb_state *mrb = interpreter();
    const int ai = mrb_gc_arena_save(mrb);
    Input in{data, size};
    int raised = 0;
    mrb_value result = mlk_ruby_protect(mrb, parse, &in, &raised);
    if (raised) {
        check(mrb_obj_is_kind_of(mrb, result, E_RUNTIME_ERROR));
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, ai);
    return 0;
}

// Arbitrary bytes as an XML document and as a JSON text, converted into Ruby
// values: level files and downloaded data are outside input. Either parse
// gives a tree or nil; neither may crash or leave an exception pending. The first byte picks whether XML text runs are stripped.
#include <mruby.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bindings/json_ruby.h"
#include "bindings/xml_ruby.h"

namespace {

mrb_state *interpreter() {
    static mrb_state *mrb = mrb_open();
    return mrb;
}

void check(mrb_state *mrb, const char *what) {
    if (mrb->exc) {
        std::fprintf(stderr, "%s left an exception pending\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrb_state *mrb = interpreter();
    if (!mrb || size == 0) {
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<int64_t>(size - 1);
    const int arena = mrb_gc_arena_save(mrb);

    xml_ruby_parse(mrb, text, length, (data[0] & 1) != 0);
    check(mrb, "xml_ruby_parse");
    mrb_gc_arena_restore(mrb, arena);

    json_ruby_parse(mrb, text, length);
    check(mrb, "json_ruby_parse");
    mrb_gc_arena_restore(mrb, arena);

    // Collect now and then so freed trees are swept under the sanitizers' eyes.
    static unsigned runs = 0;
    if (++runs % 64 == 0) {
        mrb_full_gc(mrb);
    }
    return 0;
}

// JSON texts as Ruby values, through cJSON: objects become Hashes with String
// keys in document order (a repeated key keeps its last value), arrays Arrays,
// strings Strings, true/false/null themselves, a number that is a whole value
// within the signed 64-bit range an Integer and any other number a Float.
// Text after a complete value is ignored. Nesting deeper than cJSON's limit
// (1000 levels) is refused.
//
// These never raise and may run with no Ruby frame on the stack; they belong
// to the thread that owns the interpreter.
#ifndef MLK_BINDINGS_JSON_RUBY_H
#define MLK_BINDINGS_JSON_RUBY_H

#include <mruby.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The value of length bytes of JSON; nil when text is null or cannot be parsed.
mrb_value json_ruby_parse(mrb_state *mrb, const char *text, int64_t length);
// json_ruby_parse over a file of the virtual file system; nil if it cannot be read.
mrb_value json_ruby_parse_file(mrb_state *mrb, const char *path);
// The Ruby number for a JSON number: an Integer when it is whole and within the
// signed 64-bit range, else a Float (also for infinities from overflowing texts).
mrb_value json_ruby_number(mrb_state *mrb, double number);

#ifdef __cplusplus
}
#endif

#endif

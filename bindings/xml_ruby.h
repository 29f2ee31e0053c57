// XML documents as trees of Ruby Hashes, built from the events of util/xml.h.
//
// The root is {type: :element, name: nil, children: [...]}, holding the
// top-level nodes. An element is {type: :element, name: "tag", children: [...]}
// plus attributes: {"name" => "value"} once it has an attribute with a
// non-empty value; a text run is {type: :content, data: "text"}; a processing
// instruction is {type: :pi, name: "target", data: "content"}.
//
// These never raise and may run with no Ruby frame on the stack; they belong
// to the thread that owns the interpreter.
#ifndef MLK_BINDINGS_XML_RUBY_H
#define MLK_BINDINGS_XML_RUBY_H

#include <mruby.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The tree of length bytes of XML, or nil when the document is malformed (the
// reason goes to the log at debug level). With strip, each text run loses its
// leading and trailing white space (and trailing zero bytes), and runs left
// empty are dropped; without it only empty runs are dropped.
mrb_value xml_ruby_parse(mrb_state *mrb, const char *text, int64_t length, mrb_bool strip);
// xml_ruby_parse over a file of the virtual file system; nil if it cannot be read.
mrb_value xml_ruby_parse_file(mrb_state *mrb, const char *path, mrb_bool strip);

#ifdef __cplusplus
}
#endif

#endif

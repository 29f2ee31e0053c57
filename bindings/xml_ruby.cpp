/*
 * Builds the Ruby Hash tree described in the header by giving the parser from util/xml.h five
 * callbacks that share one Builder through the context's user_data. Each callback runs its step
 * under mlk_ruby_protect in its own GC arena, so a raise ends the parse through a 0 return rather
 * than a longjmp across the parser's frames. build() first interns the key symbols and makes the
 * root and the stack of open elements under protection. It then parses a text or a file and hands
 * the root back, protected in the caller's arena.
 */
#include "bindings/xml_ruby.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ruby_util.h"
#include "config/log.h"
#include "util/fileutil.h"
#include "util/xml.h"

namespace {

// The tree being built. root and open are kept alive by the arena of
// build(); every node hangs from root before its step's arena is restored. Nothing here is a C++ object with a destructor: the interpreter's
// raises are longjmps.
struct Builder {
    mrb_state *mrb;
    mrb_value root;
    mrb_value current;  // the element that receives new children
    mrb_value open;     // Array of the elements above current
    // With strip, step_content trims each text run before making its node.
    mrb_bool strip;
    // Interned once per build by start_tree, inside protection, since interning can allocate.
    mrb_sym type, name, children, attributes, data, element, content, pi;
    // The parser context whose text, name and length fields describe the event being handled.
    XmlParseContext *ctx;
};

mrb_value sym(mrb_sym s) { return mrb_symbol_value(s); }

// name is a String for a tag, or nil for the root; the :attributes key is added only later, by
// step_attribute.
mrb_value new_element(Builder *b, mrb_value name) {
    mrb_state *mrb = b->mrb;
    mrb_value el = mrb_hash_new_capa(mrb, 4);
    mrb_hash_set(mrb, el, sym(b->type), sym(b->element));
    mrb_hash_set(mrb, el, sym(b->name), name);
    mrb_hash_set(mrb, el, sym(b->children), mrb_ary_new(mrb));
    return el;
}

// Appends to the :children Array of current; nothing is pushed if that entry is not an Array,
// though every element made by new_element has one.
void add_child(Builder *b, mrb_value node) {
    const mrb_value children = mrb_hash_fetch(b->mrb, b->current, sym(b->children), mrb_nil_value());
    if (mrb_array_p(children)) {
        mrb_ary_push(b->mrb, children, node);
    }
}

mrb_value text_string(Builder *b) {
    return mrb_str_new(b->mrb, b->ctx->text, static_cast<size_t>(b->ctx->text_length));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The new element is attached to its parent before it becomes current, so it is reachable from
// root once this step's arena is restored; the parent goes onto open, to be taken back at the
// element's end.
mrb_value step_element_start(mrb_state *, Builder *b) {
    const mrb_value el = new_element(b, text_string(b));
    add_child(b, el);
    mrb_ary_push(b->mrb, b->open, b->current);
    b->current = el;
    return mrb_nil_value();
}

// Example with strip: "  hi \n\0" becomes "hi", and a run of only white space ends with start ==
// end and makes no node. Without strip, only a run of length 0 is dropped.
mrb_value step_content(mrb_state *mrb, Builder *b) {
    const char *start = b->ctx->text;
    const char *end = start + b->ctx->text_length;
    if (b->strip) {
        // What String#strip removes: white space in front, white space and zero bytes behind.
        while (start < end && is_space(*start)) {
            ++start;
        }
        while (end > start && (is_space(end[-1]) || end[-1] == '\0')) {
            --end;
        }
    }
    if (start == end) {
        return mrb_nil_value();
    }
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, node, sym(b->type), sym(b->content));
    mrb_hash_set(mrb, node, sym(b->data), mrb_str_new(mrb, start, static_cast<size_t>(end - start)));
    add_child(b, node);
    return mrb_nil_value();
}

// The attributes Hash is made on the element's first attribute; keys are Strings, and a repeated
// name keeps the later value because mrb_hash_set replaces it.
mrb_value step_attribute(mrb_state *mrb, Builder *b) {
    mrb_value attributes = mrb_hash_fetch(mrb, b->current, sym(b->attributes), mrb_nil_value());
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, sym(b->attributes), attributes);
    }
    const mrb_value key = mrb_str_new(mrb, b->ctx->name, static_cast<size_t>(b->ctx->name_length));
    mrb_hash_set(mrb, attributes, key, text_string(b));
    return mrb_nil_value();
}

// Takes back the element that was current when this one started, as pushed by step_element_start.
mrb_value step_element_end(mrb_state *mrb, Builder *b) {
    b->current = mrb_ary_pop(mrb, b->open);
    return mrb_nil_value();
}

// The target comes from the context's name field, the content from its text.
mrb_value step_instruction(mrb_state *mrb, Builder *b) {
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, sym(b->type), sym(b->pi));
    mrb_hash_set(mrb, node, sym(b->name),
                 mrb_str_new(mrb, b->ctx->name, static_cast<size_t>(b->ctx->name_length)));
    mrb_hash_set(mrb, node, sym(b->data), text_string(b));
    add_child(b, node);
    return mrb_nil_value();
}

typedef mrb_value (*Step)(mrb_state *mrb, Builder *b);

// Packs the step and its builder into the single pointer that mlk_ruby_protect passes on to
// run_step.
struct StepCall {
    Builder *builder;
    Step step;
};

mrb_value run_step(mrb_state *mrb, void *userdata) {
    auto *call = static_cast<StepCall *>(userdata);
    return call->step(mrb, call->builder);
}

// Runs one building step protected: a raise (out of memory) cancels the parse
// instead of jumping over the parser's frames.
int protected_step(XmlParseContext *ctx, Step step) {
    auto *b = static_cast<Builder *>(ctx->user_data);
    mrb_state *mrb = b->mrb;
    // Restoring this arena after each step keeps it from growing with the number of events; the
    // nodes stay alive through root.
    const int arena = mrb_gc_arena_save(mrb);
    StepCall call{b, step};
    int raised = 0;
    // When raised, result is the exception itself, which is inspected for the log.
    const mrb_value result = mlk_ruby_protect(mrb, run_step, &call, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(mrb, result);
        log_warn("Engine", "Building an XML tree raised: %s", text ? text : "(out of memory)");
        SDL_free(text);
    }
    mrb_gc_arena_restore(mrb, arena);
    // A 0 return tells the parser to stop.
    return raised ? 0 : 1;
}

// Adapters with the parser's callback signature.
int on_element_start(XmlParseContext *ctx) { return protected_step(ctx, step_element_start); }
int on_content(XmlParseContext *ctx) { return protected_step(ctx, step_content); }
int on_attribute(XmlParseContext *ctx) { return protected_step(ctx, step_attribute); }
int on_element_end(XmlParseContext *ctx) { return protected_step(ctx, step_element_end); }
int on_instruction(XmlParseContext *ctx) { return protected_step(ctx, step_instruction); }

struct Start {
    Builder *builder;
};

// Runs under protection because interning and allocating can raise.
mrb_value start_tree(mrb_state *mrb, void *userdata) {
    Builder *b = static_cast<Start *>(userdata)->builder;
    b->type = mrb_intern_lit(mrb, "type");
    b->name = mrb_intern_lit(mrb, "name");
    b->children = mrb_intern_lit(mrb, "children");
    b->attributes = mrb_intern_lit(mrb, "attributes");
    b->data = mrb_intern_lit(mrb, "data");
    b->element = mrb_intern_lit(mrb, "element");
    b->content = mrb_intern_lit(mrb, "content");
    b->pi = mrb_intern_lit(mrb, "pi");
    b->root = new_element(b, mrb_nil_value());
    b->current = b->root;
    b->open = mrb_ary_new(mrb);
    // The protected call keeps its result in the caller's arena, and with it
    // both of these until the tree is handed over.
    return mrb_assoc_new(mrb, b->root, b->open);
}

// With the text already in hand: parse it into a tree.
mrb_value build(mrb_state *mrb, const char *text, int64_t length, const char *path, mrb_bool strip) {
    // Saved before start_tree so that the root/open pair and every temporary made while parsing
    // lie above it.
    const int arena = mrb_gc_arena_save(mrb);
    Builder b{};
    b.mrb = mrb;
    b.strip = strip;
    Start start{&b};
    int raised = 0;
    const mrb_value started = mlk_ruby_protect(mrb, start_tree, &start, &raised);
    if (raised) {
        char *inspect = mlk_ruby_inspect(mrb, started);
        log_warn("Engine", "Building an XML tree raised: %s", inspect ? inspect : "(out of memory)");
        SDL_free(inspect);
        mrb_gc_arena_restore(mrb, arena);
        return mrb_nil_value();
    }
    XmlParseContext ctx{};
    ctx.user_data = &b;
    ctx.on_element_start = on_element_start;
    ctx.on_content = on_content;
    ctx.on_attribute = on_attribute;
    ctx.on_element_end = on_element_end;
    ctx.on_processing_instruction = on_instruction;
    b.ctx = &ctx;
    // A non-null path picks the file parser; xml_ruby_parse always passes null.
    const int ok = path ? parse_xml_file(path, &ctx) : parse_xml(text, length, &ctx);
    // On failure the partly built tree is dropped.
    const mrb_value result = ok ? b.root : mrb_nil_value();
    if (!ok) {
        log_debug("Engine", "XML %s%s%s not read: %s (line %u, column %u)", path ? "file '" : "text",
                  path ? path : "", path ? "'" : "", ctx.message ? ctx.message : "?", ctx.line, ctx.column);
    }
    // Restoring releases the root/open pair; mrb_gc_protect then registers result again in the
    // caller's arena, so the tree survives until the caller restores its own arena.
    mrb_gc_arena_restore(mrb, arena);
    mrb_gc_protect(mrb, result);
    return result;
}

}  // namespace

extern "C" {

mrb_value xml_ruby_parse(mrb_state *mrb, const char *text, int64_t length, mrb_bool strip) {
    // Null text is parsed as an empty text of length 0.
    return build(mrb, text ? text : "", text ? length : 0, nullptr, strip);
}

mrb_value xml_ruby_parse_file(mrb_state *mrb, const char *path, mrb_bool strip) {
    // A null path gives nil without parsing or logging.
    if (!path) {
        return mrb_nil_value();
    }
    return build(mrb, nullptr, 0, path, strip);
}

}  // extern "C"

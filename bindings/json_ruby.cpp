/*
 * Turns JSON text into Ruby values. json_ruby_parse_file reads a file and hands its bytes to
 * json_ruby_parse. json_ruby_parse has cJSON build a tree, then converts it with convert_root
 * under mlk_ruby_protect, so a raise during conversion is logged and becomes nil instead of
 * escaping. The tree is deleted whether or not conversion succeeds. convert recurses through
 * arrays and objects and sends each number through json_ruby_number.
 */
#include "bindings/json_ruby.h"

#include <SDL.h>
#include <cjson/cJSON.h>

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ruby_util.h"
#include "config/log.h"
#include "util/fileutil.h"

namespace {

// 2^63: the first double past the signed 64-bit range (exactly representable).
constexpr double kInt64Limit = 9223372036854775808.0;

// A parsed document has no such nodes; should cJSON ever hand one over, the
// log says so without flooding.
uint32_t skipped_node_counter = 0;

// The Ruby value of one node; false in *skip for nodes that have none.
// Recursion is bounded by cJSON's nesting limit.
mrb_value convert(mrb_state *mrb, const cJSON *node, bool *skip) {
    *skip = false;
    // The low byte holds the node kind; cJSON keeps flags such as its reference markers in the
    // higher bits.
    switch (node->type & 0xFF) {
    case cJSON_False:
        return mrb_false_value();
    case cJSON_True:
        return mrb_true_value();
    case cJSON_NULL:
        return mrb_nil_value();
    case cJSON_Number:
        return json_ruby_number(mrb, node->valuedouble);
    case cJSON_String:
    // A Raw node is handed over as its text, like a string.
    case cJSON_Raw:
        return mrb_str_new_cstr(mrb, node->valuestring ? node->valuestring : "");
    case cJSON_Array: {
        mrb_value array = mrb_ary_new(mrb);
        for (const cJSON *child = node->child; child; child = child->next) {
            // Each child's temporaries are released once the child is stored, so a large document
            // does not fill the arena. The container was made before the save, so it stays pinned.
            const int arena = mrb_gc_arena_save(mrb);
            bool child_skip = false;
            const mrb_value v = convert(mrb, child, &child_skip);
            if (!child_skip) {
                mrb_ary_push(mrb, array, v);
            }
            mrb_gc_arena_restore(mrb, arena);
        }
        return array;
    }
    case cJSON_Object: {
        mrb_value hash = mrb_hash_new(mrb);
        for (const cJSON *child = node->child; child; child = child->next) {
            const int arena = mrb_gc_arena_save(mrb);
            bool child_skip = false;
            const mrb_value v = convert(mrb, child, &child_skip);
            if (!child_skip) {
                // A null key becomes the empty String. mrb_hash_set overwrites an existing key, so
                // a repeated key keeps the last value read.
                const mrb_value key = mrb_str_new_cstr(mrb, child->string ? child->string : "");
                mrb_hash_set(mrb, hash, key, v);
            }
            mrb_gc_arena_restore(mrb, arena);
        }
        return hash;
    }
    // The skip flag makes the enclosing array or object drop this node.
    case cJSON_Invalid:
        log_limited(&skipped_node_counter, "Engine", LOG_LEVEL_WARN, "JSON: a node of invalid type was skipped.");
        *skip = true;
        return mrb_nil_value();
    default:
        log_limited(&skipped_node_counter, "Engine", LOG_LEVEL_WARN, "JSON: a node of unknown type (%d) was skipped.",
                    node->type & 0xFF);
        *skip = true;
        return mrb_nil_value();
    }
}

mrb_value convert_root(mrb_state *mrb, void *userdata) {
    // The root's skip flag is discarded, so an unconvertible root yields nil, just as JSON null
    // does.
    bool skip = false;
    return convert(mrb, static_cast<const cJSON *>(userdata), &skip);
}

}  // namespace

extern "C" {

// For example, 3.0 passes the range test and casts to 3, which compares equal, so it becomes
// Integer 3. 2.5 casts to 2, which differs, so it stays a Float. 1e19 is at least 2^63 and stays a
// Float.
mrb_value json_ruby_number(mrb_state *mrb, double number) {
    // NaN fails both comparisons; the cast is defined only inside the range.
    if (number >= -kInt64Limit && number < kInt64Limit) {
        const int64_t whole = static_cast<int64_t>(number);
        if (static_cast<double>(whole) == number) {
            return mrb_int_value(mrb, static_cast<mrb_int>(whole));
        }
    }
    return mrb_float_value(mrb, number);
}

mrb_value json_ruby_parse(mrb_state *mrb, const char *text, int64_t length) {
    if (!text || length < 0) {
        return mrb_nil_value();
    }
    const char *end = nullptr;
    // A final argument of 0 lets text follow the value. end receives the position where parsing
    // stopped.
    cJSON *tree = cJSON_ParseWithLengthOpts(text, static_cast<size_t>(length), &end, 0);
    if (!tree) {
        log_debug("Engine", "JSON text not read: malformed near byte %lld",
                  static_cast<long long>(end && end >= text ? end - text : -1));
        return mrb_nil_value();
    }
    int raised = 0;
    // Converting only allocates; a raise here is the interpreter running out of memory.
    const mrb_value result = mlk_ruby_protect(mrb, convert_root, tree, &raised);
    // The tree is deleted before raised is checked, so both paths free it.
    cJSON_Delete(tree);
    if (raised) {
        // On a raise, result holds the exception object itself.
        char *inspect = mlk_ruby_inspect(mrb, result);
        log_warn("Engine", "Converting a JSON value raised: %s", inspect ? inspect : "(out of memory)");
        SDL_free(inspect);
        return mrb_nil_value();
    }
    return result;
}

mrb_value json_ruby_parse_file(mrb_state *mrb, const char *path) {
    int64_t length = 0;
    char *data = path ? static_cast<char *>(loadfile(path, &length)) : nullptr;
    if (!data) {
        return mrb_nil_value();
    }
    const mrb_value result = json_ruby_parse(mrb, data, length);
    // The Ruby strings hold their own copies, so the file buffer can be freed once conversion is
    // done.
    SDL_free(data);
    return result;
}

}  // extern "C"

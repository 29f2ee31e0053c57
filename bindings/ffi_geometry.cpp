// Native module functions of VEX::Geometry: the rectangle overlap test, the
// searches of an Array and of the runtime library's quad tree, and the
// all-pairs collision finder with its own quad tree.
//
// Rectangles are read by threadstream_read_rect, the packers' own reader, so
// a Hash, an entity, a marked Array or an object with readers collides where
// it is drawn, anchors included. Readers may raise (NoMethodError) and so may
// to_s, hash and eql? of a game's objects: no native buffer is alive across
// any call into Ruby.
#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "stream/ruby_pack.h"

namespace {

constexpr float kDefaultTolerance = 0.1f;

// A quad tree of find_collisions stops splitting at this depth: entries of no
// size (or of infinite or NaN coordinates) would otherwise fit ever smaller
// quadrants without end. Deeper entries stay in the deepest node, which the
// search visits like any other, so the results do not depend on the bound.
constexpr int kMaxTreeDepth = 16;

// The runtime library's quad trees are built by insertion with their own
// bound; a deeper (or cyclic) structure is not one of them.
constexpr int kMaxRubyTreeDepth = 256;

// One rectangle in single precision: the anchored left and bottom edges and
// the size. valid is false when x, y, w or h was not a number.
struct Rect {
    float left, bottom, w, h;
    bool valid;
};

inline bool number_p(mrb_value v) { return mrb_integer_p(v) || mrb_float_p(v); }

inline float number(mrb_value v) {
    if (mrb_float_p(v)) {
        return static_cast<float>(mrb_float(v));
    }
    if (mrb_integer_p(v)) {
        return static_cast<float>(mrb_integer(v));
    }
    return 0.0f;
}

// Non-numbers read as 0 (find_collisions' rule; intersect_rect? checks `valid`).
Rect to_rect(const RubyRect &r) {
    Rect out;
    out.valid = number_p(r.x) && number_p(r.y) && number_p(r.w) && number_p(r.h);
    out.w = number(r.w);
    out.h = number(r.h);
    // No anchor moves nothing, even a rectangle of infinite size (0 * inf is NaN).
    const float anchor_x = number(r.anchor_x);
    const float anchor_y = number(r.anchor_y);
    out.left = anchor_x != 0.0f ? number(r.x) - anchor_x * out.w : number(r.x);
    out.bottom = anchor_y != 0.0f ? number(r.y) - anchor_y * out.h : number(r.y);
    return out;
}

Rect read_rect(mrb_state *mrb, mrb_value object) {
    RubyRect r;
    threadstream_read_rect(mrb, object, &r);
    return to_rect(r);
}

float tolerance_of(mrb_value t) { return number_p(t) ? number(t) : kDefaultTolerance; }

// Overlap by more than the tolerance on both sides of both axes.
inline bool overlaps(const Rect &a, const Rect &b, float t) {
    return b.left + t <= a.left + a.w - t && a.left + t <= b.left + b.w - t && b.bottom + t <= a.bottom + a.h - t &&
           a.bottom + t <= b.bottom + b.h - t;
}

void append_to_s(mrb_state *mrb, mrb_value out, mrb_value value) {
    mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, value));
}

[[noreturn]] void raise_invalid(mrb_state *mrb, mrb_value one, mrb_value two) {
    mrb_value message = mrb_str_new_lit(mrb,
                                        "* ERROR: ~Geometry::intersect_rect~\n"
                                        "I was given arguments that look invalid.\n"
                                        "** rect_one:\n");
    append_to_s(mrb, message, one);
    mrb_str_cat_lit(mrb, message, "\n** rect_two:\n");
    append_to_s(mrb, message, two);
    mrb_str_cat_lit(mrb, message,
                    "\n** NOTE:\n"
                    "~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all "
                    "of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, message));
    abort();  // not reached: the raise above leaves this function
}

// The overlap test of two objects whose first one is already read.
bool intersects(mrb_state *mrb, mrb_value one, const Rect &a, mrb_value two, float t) {
    const Rect b = read_rect(mrb, two);
    if (!a.valid || !b.valid) {
        raise_invalid(mrb, one, two);
    }
    return overlaps(a, b, t);
}

[[noreturn]] void raise_type(mrb_state *mrb, mrb_value value, const char *expected) {
    char name[64];
    ffi_type_name(mrb, value, name, sizeof name);
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", name, expected);
    abort();
}

void check_array_or_nil(mrb_state *mrb, mrb_value value) {
    if (!mrb_nil_p(value) && !mrb_array_p(value)) {
        raise_type(mrb, value, "Array");
    }
}

inline bool module_p(mrb_value self) {
    const mrb_vtype t = mrb_type(self);
    return t == MRB_TT_MODULE || t == MRB_TT_CLASS || t == MRB_TT_SCLASS;
}

// intersect_rect?(rect_one, rect_two, tolerance) on the module (or a class or
// module that extends it); intersect_rect?(other, tolerance) on a rectangle.
mrb_value geometry_intersect_rect(mrb_state *mrb, mrb_value self) {
    mrb_value one, two, t = mrb_nil_value();
    const mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    // An object that includes the module but is no rectangle (a game class)
    // calls the module form: three arguments, or a second one that cannot
    // be a tolerance.
    const bool module_form =
        module_p(self) || argc == 3 || (argc == 2 && !mrb_nil_p(argv[1]) && !mrb_integer_p(argv[1]) && !mrb_float_p(argv[1]));
    if (module_form) {
        mrb_get_args(mrb, "oo|o", &one, &two, &t);
    } else {
        one = self;
        mrb_get_args(mrb, "o|o", &two, &t);
    }
    const float tolerance = tolerance_of(t);
    const Rect a = read_rect(mrb, one);
    return mrb_bool_value(intersects(mrb, one, a, two, tolerance));
}

// Calls found(element) for each element of rects that intersects rect, in
// order, until it returns false. The length is read at every step: a reader
// may change the Array.
template <typename Found>
void each_intersecting(mrb_state *mrb, mrb_value rect, mrb_value rects, float tolerance, Found found) {
    const Rect a = read_rect(mrb, rect);
    for (mrb_int i = 0; i < RARRAY_LEN(rects); ++i) {
        const int arena = mrb_gc_arena_save(mrb);
        const mrb_value element = mrb_ary_ref(mrb, rects, i);
        // Kept alive even if a reader takes it out of the Array.
        mrb_gc_protect(mrb, element);
        const bool go_on = !intersects(mrb, rect, a, element, tolerance) || found(element);
        mrb_gc_arena_restore(mrb, arena);
        if (!go_on) {
            return;
        }
    }
}

mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value) {
    mrb_value rect, rects, t = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &t);
    check_array_or_nil(mrb, rects);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return mrb_nil_value();
    }
    mrb_value result = mrb_nil_value();
    each_intersecting(mrb, rect, rects, tolerance_of(t), [&](mrb_value element) {
        result = element;
        return false;
    });
    return result;
}

mrb_value geometry_find_all_intersect_rect(mrb_state *mrb, mrb_value) {
    mrb_value rect, rects, t = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &t);
    check_array_or_nil(mrb, rects);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return mrb_nil_value();
    }
    const mrb_value result = mrb_ary_new(mrb);
    each_intersecting(mrb, rect, rects, tolerance_of(t), [&](mrb_value element) {
        mrb_ary_push(mrb, result, element);
        return true;
    });
    return result;
}

struct TreeNames {
    mrb_sym bounding_box, rects, children[3], bottom_right;
};

mrb_value fetch(mrb_state *mrb, mrb_value hash, mrb_sym key) {
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

// The first stored rectangle of the node's subtree that intersects rect, or nil.
mrb_value search_ruby_tree(mrb_state *mrb, const TreeNames &n, mrb_value rect, const Rect &a, mrb_value node, float t,
                           int depth) {
    while (!mrb_nil_p(node)) {
        if (!mrb_hash_p(node)) {
            raise_type(mrb, node, "Hash");
        }
        if (++depth > kMaxRubyTreeDepth) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "* ERROR: ~Geometry::find_intersect_rect_quad_tree~\n"
                                             "The quad tree is nested deeper than any quad tree the runtime builds.");
        }
        // A reader may take parts out of the tree: what is being searched stays alive.
        mrb_gc_protect(mrb, node);
        const mrb_value box = fetch(mrb, node, n.bounding_box);
        const Rect b = read_rect(mrb, box);
        if (!b.valid || !a.valid) {
            raise_invalid(mrb, box, rect);
        }
        // The root's box holds every rectangle by construction; where it was
        // computed from infinite sizes it is NaN, and must not hide them.
        if (depth > 1 && !overlaps(b, a, t)) {
            break;
        }
        const mrb_value rects = fetch(mrb, node, n.rects);
        check_array_or_nil(mrb, rects);
        mrb_gc_protect(mrb, rects);
        if (mrb_array_p(rects)) {
            for (mrb_int i = 0; i < RARRAY_LEN(rects); ++i) {
                const int arena = mrb_gc_arena_save(mrb);
                const mrb_value element = mrb_ary_ref(mrb, rects, i);
                mrb_gc_protect(mrb, element);  // even if a reader takes it out of the tree
                if (intersects(mrb, rect, a, element, t)) {
                    return element;  // the arena keeps it until the method returns
                }
                mrb_gc_arena_restore(mrb, arena);
            }
        }
        for (const mrb_sym child : n.children) {
            const mrb_value found = search_ruby_tree(mrb, n, rect, a, fetch(mrb, node, child), t, depth);
            if (!mrb_nil_p(found)) {
                return found;
            }
        }
        node = fetch(mrb, node, n.bottom_right);
    }
    return mrb_nil_value();
}

mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value) {
    mrb_value rect, tree, t = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &t);
    if (mrb_nil_p(tree) || mrb_nil_p(rect)) {
        return mrb_nil_value();
    }
    if (!mrb_hash_p(tree)) {
        raise_type(mrb, tree, "Hash");
    }
    TreeNames n;
    n.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    n.rects = mrb_intern_lit(mrb, "rects");
    n.children[0] = mrb_intern_lit(mrb, "top_left");
    n.children[1] = mrb_intern_lit(mrb, "top_right");
    n.children[2] = mrb_intern_lit(mrb, "bottom_left");
    n.bottom_right = mrb_intern_lit(mrb, "bottom_right");
    const Rect a = read_rect(mrb, rect);
    return search_ruby_tree(mrb, n, rect, a, tree, tolerance_of(t), 0);
}

// --- find_collisions' own quad tree ------------------------------------------------
//
// Entries and nodes are plain records; the tree lives in SDL memory only
// while no Ruby runs, and is freed before the result Hash is filled.

struct Entry {
    float left, bottom, right, top;
    int32_t next;  // the next entry stored in the same node, -1 at the end
};

struct Node {
    float left, bottom, right, top, w, h;
    int32_t child[4];  // -1 until made
    int32_t head, tail;
};

struct Tree {
    Node *nodes;
    int32_t count, capacity;
};

// Inclusive overlap: touching counts.
template <typename A, typename B>
inline bool touches(const A &a, const B &b) {
    return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

// Quadrant q of a node: bit 0 the right half, bit 1 the upper half.
void quadrant(const Node &n, int q, Node *out) {
    out->w = n.w / 2;
    out->h = n.h / 2;
    out->left = (q & 1) ? n.left + out->w : n.left;
    out->bottom = (q & 2) ? n.bottom + out->h : n.bottom;
    out->right = out->left + out->w;
    out->top = out->bottom + out->h;
    for (int32_t &c : out->child) {
        c = -1;
    }
    out->head = out->tail = -1;
}

inline bool contains(const Node &n, const Entry &e) {
    return e.left >= n.left && e.right <= n.right && e.bottom >= n.bottom && e.top <= n.top;
}

// The index of a new node, -1 when memory ran out.
int32_t add_node(Tree *tree, const Node &node) {
    if (tree->count == tree->capacity) {
        const int32_t capacity = tree->capacity ? tree->capacity * 2 : 64;
        auto *grown = static_cast<Node *>(SDL_realloc(tree->nodes, sizeof(Node) * static_cast<size_t>(capacity)));
        if (!grown) {
            return -1;
        }
        tree->nodes = grown;
        tree->capacity = capacity;
    }
    tree->nodes[tree->count] = node;
    return tree->count++;
}

bool insert(Tree *tree, Entry *entries, int32_t index) {
    const Entry &e = entries[index];
    int32_t at = 0;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        int32_t into = -1;
        for (int q = 0; q < 4 && into < 0; ++q) {
            const int32_t existing = tree->nodes[at].child[q];
            if (existing >= 0) {
                if (contains(tree->nodes[existing], e)) {
                    into = existing;
                }
                continue;
            }
            Node child;
            quadrant(tree->nodes[at], q, &child);
            if (contains(child, e)) {
                into = add_node(tree, child);
                if (into < 0) {
                    return false;
                }
                tree->nodes[at].child[q] = into;
            }
        }
        if (into < 0) {
            break;
        }
        at = into;
    }
    Node &n = tree->nodes[at];
    if (n.tail < 0) {
        n.head = index;
    } else {
        entries[n.tail].next = index;
    }
    n.tail = index;
    return true;
}

// The first entry found that touches entry `index` and is another object, or -1.
int32_t query(mrb_state *mrb, const Tree &tree, const Entry *entries, const mrb_value *objects, int32_t index) {
    const Entry &e = entries[index];
    int32_t stack[4 * (kMaxTreeDepth + 2)];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node &n = tree.nodes[stack[--top]];
        for (int32_t j = n.head; j >= 0; j = entries[j].next) {
            if (j != index && touches(e, entries[j]) && !mrb_obj_eq(mrb, objects[j], objects[index])) {
                return j;
            }
        }
        for (int q = 3; q >= 0; --q) {
            const int32_t c = n.child[q];
            if (c >= 0 && touches(e, tree.nodes[c])) {
                stack[top++] = c;
            }
        }
    }
    return -1;
}

// What the tree would find when it cannot be built (memory ran out): every
// pair, compared directly.
int32_t query_all(mrb_state *mrb, const Entry *entries, const mrb_value *objects, int32_t count, int32_t index) {
    for (int32_t j = 0; j < count; ++j) {
        if (j != index && touches(entries[index], entries[j]) && !mrb_obj_eq(mrb, objects[j], objects[index])) {
            return j;
        }
    }
    return -1;
}

// Runs no Ruby: found[i] is the partner of entry i, or -1.
void find_partners(mrb_state *mrb, Entry *entries, const mrb_value *objects, int32_t count, int32_t *found) {
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (int32_t i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        // Written so that a NaN never wins.
        if (e.left < min_x) {
            min_x = e.left;
        }
        if (e.bottom < min_y) {
            min_y = e.bottom;
        }
        if (e.right > max_x) {
            max_x = e.right;
        }
        if (e.top > max_y) {
            max_y = e.top;
        }
    }
    Node root;
    root.left = min_x;
    root.bottom = min_y;
    root.w = fabsf(min_x) + fabsf(max_x);
    root.h = fabsf(min_y) + fabsf(max_y);
    root.right = root.left + root.w;
    root.top = root.bottom + root.h;
    for (int32_t &c : root.child) {
        c = -1;
    }
    root.head = root.tail = -1;
    Tree tree = {nullptr, 0, 0};
    bool built = add_node(&tree, root) == 0;
    for (int32_t i = 0; built && i < count; ++i) {
        built = insert(&tree, entries, i);
    }
    for (int32_t i = 0; i < count; ++i) {
        found[i] = built ? query(mrb, tree, entries, objects, i) : query_all(mrb, entries, objects, count, i);
    }
    SDL_free(tree.nodes);
}

mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value) {
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    check_array_or_nil(mrb, rects);
    const mrb_value result = mrb_hash_new(mrb);
    if (mrb_nil_p(rects) || RARRAY_LEN(rects) == 0) {
        return result;
    }
    if (RARRAY_LEN(rects) > INT32_MAX / static_cast<mrb_int>(sizeof(Entry))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "* ERROR: ~Geometry::find_collisions~\nToo many rectangles.");
    }
    // The elements as they are now (a reader may change the Array), and
    // buffers the interpreter owns: a reader that raises leaks nothing.
    const mrb_value objects = mrb_ary_new_from_values(mrb, RARRAY_LEN(rects), RARRAY_PTR(rects));
    const int32_t count = static_cast<int32_t>(RARRAY_LEN(objects));
    const mrb_value entry_buffer = mrb_str_new(mrb, nullptr, sizeof(Entry) * static_cast<size_t>(count));
    const mrb_value found_buffer = mrb_str_new(mrb, nullptr, sizeof(int32_t) * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int arena = mrb_gc_arena_save(mrb);
        const Rect r = read_rect(mrb, RARRAY_PTR(objects)[i]);
        mrb_gc_arena_restore(mrb, arena);
        Entry e;
        e.left = r.left;
        e.bottom = r.bottom;
        e.right = r.left + r.w;
        e.top = r.bottom + r.h;
        e.next = -1;
        SDL_memcpy(RSTRING_PTR(entry_buffer) + sizeof(Entry) * static_cast<size_t>(i), &e, sizeof e);
    }
    auto *entries = reinterpret_cast<Entry *>(RSTRING_PTR(entry_buffer));
    auto *found = reinterpret_cast<int32_t *>(RSTRING_PTR(found_buffer));
    find_partners(mrb, entries, RARRAY_PTR(objects), count, found);
    // Hash keys may run a game's hash and eql?: only now, with the tree gone.
    for (int32_t i = 0; i < count; ++i) {
        if (found[i] >= 0) {
            const int arena = mrb_gc_arena_save(mrb);
            mrb_hash_set(mrb, result, RARRAY_PTR(objects)[i], RARRAY_PTR(objects)[found[i]]);
            mrb_gc_arena_restore(mrb, arena);
        }
    }
    return result;
}

const FfiMethod kGeometryMethods[] = {
    {"intersect_rect?", geometry_intersect_rect, MRB_ARGS_REQ(1) | MRB_ARGS_OPT(2)},
    {"find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_REQ(2) | MRB_ARGS_OPT(1)},
    {"find_all_intersect_rect", geometry_find_all_intersect_rect, MRB_ARGS_REQ(2) | MRB_ARGS_OPT(1)},
    {"find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree, MRB_ARGS_REQ(2) | MRB_ARGS_OPT(1)},
    {"find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_geometry(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    RClass *target = ffi_find_class(mrb, ctx->vex_module, "Geometry", 0);
    if (!target) {
        return;  // a runtime library without VEX::Geometry gets no native geometry
    }
    ffi_define_methods(mrb, target, kGeometryMethods, FFI_MODULE_FUNCTION);
}

}  // extern "C"

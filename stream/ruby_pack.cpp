#include "stream/ruby_pack.h"

#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "stream/queue.h"
#include "stream/scene_format.h"
#include "util/convert.h"

// A Ruby raise is a longjmp: nothing in this file keeps an object with a
// destructor alive across a call into Ruby. Every call into Ruby (readers,
// primitive_marker, draw_override, to_s of a label text) runs under
// protection before or between whole commands, and the exception is handed
// back to the caller with the stream cut back to where the primitive began.

namespace {

// --- attribute names -----------------------------------------------------------

// Every attribute a primitive can carry, as Hash key, reader method and
// (with "@") strict-entity instance variable: one symbol serves all three.
#define MLK_ATTRIBUTES(A)                                                                                          \
    A(path) A(x) A(y) A(w) A(h) A(angle) A(r) A(g) A(b) A(a) A(tile_x) A(tile_y) A(tile_w) A(tile_h) A(source_x) \
    A(source_y) A(source_w) A(source_h) A(flip_horizontally) A(flip_vertically) A(angle_anchor_x)              \
    A(angle_anchor_y) A(blendmode_enum) A(x2) A(y2) A(x3) A(source_x3) A(anchor_x) A(anchor_y) A(font) A(text) \
    A(size_enum) A(alignment_enum) A(vertical_alignment_enum) A(size_px) A(primitive_marker)

enum Attr : uint8_t {
#define MLK_ATTR_ENUM(n) ATTR_##n,
    MLK_ATTRIBUTES(MLK_ATTR_ENUM)
#undef MLK_ATTR_ENUM
        ATTR_COUNT
};
static_assert(ATTR_COUNT <= 64, "attribute sets are 64-bit masks");

constexpr uint64_t bit(Attr a) { return uint64_t{1} << a; }

// Open-addressed map from an interned symbol to an attribute. Symbols are
// small integers; a multiplicative hash spreads them over twice as many
// slots as names, so a lookup is one or two probes.
struct SymTable {
    static constexpr uint32_t kSize = 128;
    mrb_sym keys[kSize];
    uint8_t slots[kSize];

    void clear() {
        SDL_memset(keys, 0, sizeof keys);
        SDL_memset(slots, 0, sizeof slots);
    }
    static uint32_t home(mrb_sym s) { return (static_cast<uint32_t>(s) * 2654435761u) >> 25; }
    void put(mrb_sym s, uint8_t slot) {
        uint32_t i = home(s);
        while (keys[i] != 0 && keys[i] != s) {
            i = (i + 1) & (kSize - 1);
        }
        keys[i] = s;
        slots[i] = slot;
    }
    int find(mrb_sym s) const {
        for (uint32_t i = home(s);; i = (i + 1) & (kSize - 1)) {
            if (keys[i] == s) {
                return slots[i];
            }
            if (keys[i] == 0) {
                return -1;
            }
        }
    }
};
static_assert(ATTR_COUNT * 2 <= SymTable::kSize, "the symbol table needs room to spare");

struct Names {
    mrb_state *mrb;  // the interpreter the symbols belong to
    mrb_sym attr[ATTR_COUNT];
    mrb_sym attr_ivar[ATTR_COUNT];  // :@x ...
    mrb_func_t plain_reader;        // the function behind every attr_reader method, or null
    mrb_sym draw_override, to_s, hash_ivar, respond_to, respond_to_missing;
    mrb_sym kinds[PRIMITIVE_BORDER + 1];  // :solid ... indexed by PrimitiveKind
    SymTable keys;   // :x -> ATTR_x
    SymTable ivars;  // :@x -> ATTR_x
};
Names names;

// The instance variable a method reads when it is a plain attribute reader, 0
// when it is anything else. The reader is a C function with one value in its
// environment, the variable's name; the function is recognised by its
// address, taken from a reader made at start-up (names.plain_reader).
mrb_sym plain_reader_ivar(mrb_method_t m) {
    if (!names.plain_reader || MRB_METHOD_UNDEF_P(m) || MRB_METHOD_FUNC_P(m)) {
        return 0;
    }
    const RProc *p = MRB_METHOD_PROC(m);
    if (!MRB_PROC_CFUNC_P(p) || MRB_PROC_CFUNC(p) != names.plain_reader || !MRB_PROC_ENV_P(p)) {
        return 0;
    }
    const REnv *e = p->e.env;
    if (!e || MRB_ENV_LEN(e) < 1 || !e->stack || !mrb_symbol_p(e->stack[0])) {
        return 0;
    }
    return mrb_symbol(e->stack[0]);
}

mrb_value draw_object = mrb_nil_value();  // the Draw object draw_override methods get
RClass *open_entity_class = nullptr;
RClass *strict_entity_class = nullptr;

mrb_value intern_names(mrb_state *mrb, void *) {
    names.keys.clear();
    names.ivars.clear();
#define MLK_INTERN_ATTR(n)                                                        \
    names.attr[ATTR_##n] = mrb_intern_static(mrb, #n, sizeof(#n) - 1);             \
    names.keys.put(names.attr[ATTR_##n], ATTR_##n);                                \
    names.attr_ivar[ATTR_##n] = mrb_intern_static(mrb, "@" #n, sizeof("@" #n) - 1);   \
    names.ivars.put(names.attr_ivar[ATTR_##n], ATTR_##n);
    MLK_ATTRIBUTES(MLK_INTERN_ATTR)
#undef MLK_INTERN_ATTR
    names.draw_override = mrb_intern_lit(mrb, "draw_override");
    names.to_s = mrb_intern_lit(mrb, "to_s");
    names.hash_ivar = mrb_intern_lit(mrb, "@hash");
    names.respond_to = mrb_intern_lit(mrb, "respond_to?");
    names.respond_to_missing = mrb_intern_lit(mrb, "respond_to_missing?");
    names.kinds[PRIMITIVE_NONE] = 0;
    names.kinds[PRIMITIVE_SOLID] = mrb_intern_lit(mrb, "solid");
    names.kinds[PRIMITIVE_SPRITE] = mrb_intern_lit(mrb, "sprite");
    names.kinds[PRIMITIVE_LABEL] = mrb_intern_lit(mrb, "label");
    names.kinds[PRIMITIVE_LINE] = mrb_intern_lit(mrb, "line");
    names.kinds[PRIMITIVE_BORDER] = mrb_intern_lit(mrb, "border");
    return mrb_nil_value();
}

// Defines one attribute reader on a class of its own and keeps the function
// the interpreter made it from: every plain reader shares it.
mrb_value find_plain_reader(mrb_state *mrb, void *) {
    RClass *probe = mrb_class_new(mrb, mrb->object_class);
    const mrb_sym name = mrb_intern_lit(mrb, "__mlk_plain_reader__");
    const mrb_value name_value = mrb_symbol_value(name);
    mrb_funcall_argv(mrb, mrb_obj_value(probe), mrb_intern_lit(mrb, "attr_reader"), 1, &name_value);
    if (mrb->exc) {
        return mrb_nil_value();
    }
    RClass *c = probe;
    const mrb_method_t m = mrb_method_search_vm(mrb, &c, name);
    if (MRB_METHOD_UNDEF_P(m) || MRB_METHOD_FUNC_P(m) || !MRB_PROC_CFUNC_P(MRB_METHOD_PROC(m))) {
        return mrb_nil_value();
    }
    names.plain_reader = MRB_PROC_CFUNC(MRB_METHOD_PROC(m));
    // Only a reader that keeps the variable's name where plain_reader_ivar
    // looks for it is read natively.
    if (plain_reader_ivar(m) != mrb_intern_lit(mrb, "@__mlk_plain_reader__")) {
        names.plain_reader = nullptr;
    }
    return mrb_nil_value();
}

// Interning allocates, and may raise: it runs protected. Should it fail (the
// interpreter is out of memory) the names stay unset and packing does nothing
// until they can be made. Without the plain reader every reader is called.
void build_names(mrb_state *mrb) {
    mrb_bool raised = FALSE;
    names.plain_reader = nullptr;
    mrb_protect_error(mrb, intern_names, nullptr, &raised);
    mrb->exc = nullptr;
    names.mrb = raised ? nullptr : mrb;
    if (!raised) {
        const int arena = mrb_gc_arena_save(mrb);
        mrb_protect_error(mrb, find_plain_reader, nullptr, &raised);
        if (raised || mrb->exc) {
            names.plain_reader = nullptr;
        }
        mrb->exc = nullptr;
        mrb_gc_arena_restore(mrb, arena);
    }
}

// Symbols belong to one interpreter; a packer handed another one (tests open
// several) interns again rather than reading foreign symbol numbers.
inline void ensure_names(mrb_state *mrb) {
    if (names.mrb != mrb) {
        build_names(mrb);
        open_entity_class = nullptr;
        strict_entity_class = nullptr;
    }
}

PrimitiveKind kind_of_symbol(mrb_value v) {
    if (!mrb_symbol_p(v)) {
        return PRIMITIVE_NONE;
    }
    const mrb_sym s = mrb_symbol(v);
    for (int k = PRIMITIVE_SOLID; k <= PRIMITIVE_BORDER; ++k) {
        if (names.kinds[k] == s) {
            return static_cast<PrimitiveKind>(k);
        }
    }
    return PRIMITIVE_NONE;
}

// One slot per attribute; a missing attribute reads as nil. `present` marks
// the keys a Hash has (a key whose value is nil is present).
struct Values {
    mrb_value v[ATTR_COUNT];
    uint64_t present;
    void clear() {
        for (mrb_value &x : v) {
            x = mrb_nil_value();
        }
        present = 0;
    }
    mrb_value operator[](Attr a) const { return v[a]; }
    void set(Attr a, mrb_value value) {
        v[a] = value;
        present |= bit(a);
    }
};

int collect_key(mrb_state *, mrb_value key, mrb_value value, void *data) {
    if (mrb_symbol_p(key)) {
        const int slot = names.keys.find(mrb_symbol(key));
        if (slot >= 0) {
            static_cast<Values *>(data)->set(static_cast<Attr>(slot), value);
        }
    }
    return 0;
}

int collect_ivar(mrb_state *, mrb_sym name, mrb_value value, void *data) {
    const int slot = names.ivars.find(name);
    if (slot >= 0) {
        static_cast<Values *>(data)->set(static_cast<Attr>(slot), value);
    }
    return 0;
}

// Reads a Hash in one pass without running its default proc: the receiver
// is checked first because the Hash accessors do not check it themselves.
bool gather_hash(mrb_state *mrb, mrb_value hash, Values *out) {
    out->clear();
    if (!mrb_hash_p(hash)) {
        return false;
    }
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), collect_key, out);
    return true;
}

// The kind a Hash of a mixed collection declares, by the keys it has.
PrimitiveKind hash_kind(const Values &v) {
    if (v.present & bit(ATTR_primitive_marker)) {
        return kind_of_symbol(v[ATTR_primitive_marker]);
    }
    if (v.present & bit(ATTR_text)) {
        return PRIMITIVE_LABEL;
    }
    if (v.present & bit(ATTR_path)) {
        return PRIMITIVE_SPRITE;
    }
    if (v.present & bit(ATTR_x3)) {
        return PRIMITIVE_SOLID;
    }
    if (v.present & bit(ATTR_x2)) {
        return PRIMITIVE_LINE;
    }
    return PRIMITIVE_NONE;
}

inline bool is_instance_of(mrb_state *mrb, mrb_value v, RClass *klass) {
    return klass && !mrb_immediate_p(v) && mrb_obj_is_kind_of(mrb, v, klass);
}

// --- value conversion ----------------------------------------------------------

inline int32_t low32(mrb_int v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline bool number_to_i32(mrb_value v, int32_t *out) {
    if (mrb_integer_p(v)) {
        *out = low32(mrb_integer(v));
        return true;
    }
    if (mrb_float_p(v)) {
        *out = mlk_f2i(mrb_float(v));
        return true;
    }
    return false;
}

// Set when a number was asked for and something else than a number or nil
// was found (the default is used then). Only the path that already fell back
// to the default pays for it; pack_values finds out which attribute it was.
bool non_number_seen = false;

inline int32_t to_i32(mrb_value v, int32_t def) {
    int32_t out;
    if (number_to_i32(v, &out)) {
        return out;
    }
    if (!mrb_nil_p(v) && !mrb_undef_p(v)) {
        non_number_seen = true;
    }
    return def;
}

inline float to_f32(mrb_value v, float def) {
    if (mrb_float_p(v)) {
        return static_cast<float>(mrb_float(v));
    }
    if (mrb_integer_p(v)) {
        return static_cast<float>(mrb_integer(v));
    }
    if (!mrb_nil_p(v) && !mrb_undef_p(v)) {
        non_number_seen = true;
    }
    return def;
}

inline bool alpha_visible(mrb_value a) {
    if (mrb_nil_p(a)) {
        return true;
    }
    int32_t value;
    return number_to_i32(a, &value) && value != 0;
}

inline SceneStr absent_str() { return scene_str(nullptr); }

// A String's bytes as a str field. A length the field cannot carry marks the
// stream failed instead of writing a wrong length.
inline SceneStr ruby_str(Threadstream *s, mrb_value str) {
    const mrb_int len = RSTRING_LEN(str);
    SceneStr out;
    out.bytes = RSTRING_PTR(str);
    out.length = static_cast<uint32_t>(len);
    if (static_cast<uint64_t>(len) >= THREADSTREAM_ABSENT) {
        s->error = 1;
        out.length = 0;
    }
    return out;
}

// Float#to_s of the interpreter: 15 significant digits, and always a
// fraction or an exponent with one ("3.0", "1.0e+20").
void format_float(double f, char *buf, size_t size) {
    if (isnan(f)) {
        SDL_strlcpy(buf, "NaN", size);
        return;
    }
    if (isinf(f)) {
        SDL_strlcpy(buf, f < 0 ? "-Infinity" : "Infinity", size);
        return;
    }
    SDL_snprintf(buf, size, "%.15g", f);
    if (SDL_strchr(buf, '.')) {
        return;
    }
    char *e = SDL_strchr(buf, 'e');
    const size_t len = SDL_strlen(buf);
    if (len + 3 > size) {
        return;
    }
    if (e) {
        SDL_memmove(e + 2, e, SDL_strlen(e) + 1);
        e[0] = '.';
        e[1] = '0';
    } else {
        SDL_strlcat(buf, ".0", size);
    }
}

// --- texture tiers -------------------------------------------------------------

int32_t current_texture_scale() { return scene_view.texture_scale; }

int tier_index(int32_t texture_scale) {
    switch (texture_scale) {
    case 100: return 0;
    case 125: return 1;
    case 150: return 2;
    case 200: return 3;
    case 250: return 4;
    case 300: return 5;
    case 400: return 6;
    default: return -1;
    }
}

// The map is keyed by C text, and a Ruby String is not always terminated
// (substrings share their parent's bytes), so the key is copied first.
void lookup_atlas(TextureAtlasValue *out, const char *bytes, size_t len) {
    out->found = 0;
    if (texture_atlas_map_count() == 0 || memchr(bytes, 0, len)) {
        return;  // no map (hd off), or a name no entry can have
    }
    char local[512];
    char *key = len < sizeof local ? local : static_cast<char *>(SDL_malloc(len + 1));
    if (!key) {
        return;
    }
    SDL_memcpy(key, bytes, len);
    key[len] = '\0';
    texture_atlas_map_get(key, out);
    if (key != local) {
        SDL_free(key);
    }
}

// --- defaults, straight from the format's field lists ---------------------------

#define MLK_DEFAULT_TYPE_I32 int32_t
#define MLK_DEFAULT_TYPE_F32 float
#define MLK_DEFAULT_TYPE_STR const char *
#define MLK_DECLARE_DEFAULT(TYPE, name, def) [[maybe_unused]] constexpr MLK_DEFAULT_TYPE_##TYPE name = def;
namespace sprite_default { SCENE_SPRITE_FIELDS(MLK_DECLARE_DEFAULT) }
namespace label_default { SCENE_LABEL_FIELDS(MLK_DECLARE_DEFAULT) }
namespace line_default { SCENE_LINE_FIELDS(MLK_DECLARE_DEFAULT) }
namespace solid_default { SCENE_SOLID_FIELDS(MLK_DECLARE_DEFAULT) }
namespace screenshot_default { SCENE_SCREENSHOT_FIELDS(MLK_DECLARE_DEFAULT) }
#undef MLK_DECLARE_DEFAULT

// --- commands from gathered values ------------------------------------------------

void pack_sprite(Threadstream *s, const TextureAtlasValue *atlas, int32_t texture_scale, mrb_state *mrb,
                 const Values &v, int flip_horizontally, int flip_vertically) {
    namespace d = sprite_default;
    if (!s || s->error || !alpha_visible(v[ATTR_a])) {
        return;
    }
    SceneSprite c;
    c.scale_enum = d::scale_enum;
    c.path = scene_str(d::path);
    const mrb_value path = v[ATTR_path];
    if (mrb_string_p(path)) {
        c.path = ruby_str(s, path);
        const int tier = atlas && atlas->found ? tier_index(texture_scale) : -1;
        if (tier >= 0 && atlas->variants[tier].path) {
            c.path = scene_str(atlas->variants[tier].path);
            c.scale_enum = low32(static_cast<mrb_int>(atlas->variants[tier].scale_enum));
        }
    } else if (mrb_symbol_p(path) && mrb) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(path), &len);
        if (name) {
            c.path.bytes = name;
            c.path.length = static_cast<uint32_t>(len);
        }
    }
    c.x = to_f32(v[ATTR_x], d::x);
    c.y = to_f32(v[ATTR_y], d::y);
    c.z = d::z;  // carried by the format, drawn by nobody: nothing is read for it
    c.w = to_f32(v[ATTR_w], d::w);
    c.h = to_f32(v[ATTR_h], d::h);
    c.angle_x = d::angle_x;
    c.angle_y = d::angle_y;
    c.angle = to_f32(v[ATTR_angle], d::angle);
    c.r = to_i32(v[ATTR_r], d::r);
    c.g = to_i32(v[ATTR_g], d::g);
    c.b = to_i32(v[ATTR_b], d::b);
    c.a = to_i32(v[ATTR_a], d::a);
    c.tile_x = to_f32(v[ATTR_tile_x], d::tile_x);
    c.tile_y = to_f32(v[ATTR_tile_y], d::tile_y);
    c.tile_w = to_f32(v[ATTR_tile_w], d::tile_w);
    c.tile_h = to_f32(v[ATTR_tile_h], d::tile_h);
    c.source_x = to_f32(v[ATTR_source_x], d::source_x);
    c.source_y = to_f32(v[ATTR_source_y], d::source_y);
    c.source_w = to_f32(v[ATTR_source_w], d::source_w);
    c.source_h = to_f32(v[ATTR_source_h], d::source_h);
    c.flip_horizontally = flip_horizontally ? 1 : 0;
    c.flip_vertically = flip_vertically ? 1 : 0;
    c.angle_anchor_x = to_f32(v[ATTR_angle_anchor_x], d::angle_anchor_x);
    c.angle_anchor_y = to_f32(v[ATTR_angle_anchor_y], d::angle_anchor_y);
    c.blendmode_enum = to_i32(v[ATTR_blendmode_enum], d::blendmode_enum);
    c.anchor_x = to_f32(v[ATTR_anchor_x], d::anchor_x);
    c.anchor_y = to_f32(v[ATTR_anchor_y], d::anchor_y);
    scene_write_Sprite(s, &c);
}

// Tier lookup, then the packer. A sprite with a third corner describes a
// triangle, which is not drawn.
void pack_sprite_values(Threadstream *s, mrb_state *mrb, const Values &v) {
    if (!mrb_nil_p(v[ATTR_x3]) || !mrb_nil_p(v[ATTR_source_x3])) {
        return;
    }
    TextureAtlasValue atlas;
    atlas.found = 0;
    const mrb_value path = v[ATTR_path];
    if (mrb_string_p(path)) {
        lookup_atlas(&atlas, RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    }
    pack_sprite(s, atlas.found ? &atlas : nullptr, current_texture_scale(), mrb, v, mrb_test(v[ATTR_flip_horizontally]),
                mrb_test(v[ATTR_flip_vertically]));
}

// The label's text must already be a String or a value with a plain text
// (see label_text_needs_ruby); anything else is written as "".
void pack_label(Threadstream *s, mrb_state *mrb, const Values &v) {
    namespace d = label_default;
    if (!s || s->error || !alpha_visible(v[ATTR_a])) {
        return;
    }
    SceneLabel c;
    char number[40];
    const mrb_value text = v[ATTR_text];
    const char *plain = nullptr;
    size_t plain_len = 0;
    if (mrb_string_p(text)) {
        c.text = ruby_str(s, text);
    } else if (mrb_undef_p(text)) {
        c.text = absent_str();  // its to_s gave no String
    } else if (threadstream_ruby_plain_text(mrb, text, number, sizeof number, &plain, &plain_len)) {
        c.text.bytes = plain;
        c.text.length = static_cast<uint32_t>(plain_len);
    } else {
        c.text = scene_str("");
    }
    const mrb_value font = v[ATTR_font];
    c.font = mrb_string_p(font) ? ruby_str(s, font) : scene_str(d::font);
    c.x = to_f32(v[ATTR_x], d::x);
    c.y = to_f32(v[ATTR_y], d::y);
    c.z = d::z;  // carried by the format, drawn by nobody: nothing is read for it
    c.size_enum = to_f32(v[ATTR_size_enum], d::size_enum);
    c.alignment_enum = to_i32(v[ATTR_alignment_enum], d::alignment_enum);
    c.r = to_i32(v[ATTR_r], d::r);
    c.g = to_i32(v[ATTR_g], d::g);
    c.b = to_i32(v[ATTR_b], d::b);
    c.a = to_i32(v[ATTR_a], d::a);
    c.vertical_alignment_enum = to_i32(v[ATTR_vertical_alignment_enum], d::vertical_alignment_enum);
    c.blendmode_enum = to_i32(v[ATTR_blendmode_enum], d::blendmode_enum);
    c.size_px = to_f32(v[ATTR_size_px], d::size_px);
    // An anchor that is given (even as a non-number) counts as given.
    const mrb_value ax = v[ATTR_anchor_x];
    const mrb_value ay = v[ATTR_anchor_y];
    c.has_anchor_x = mrb_nil_p(ax) ? d::has_anchor_x : 1;
    c.anchor_x = to_f32(ax, d::anchor_x);
    c.has_anchor_y = mrb_nil_p(ay) ? d::has_anchor_y : 1;
    c.anchor_y = to_f32(ay, d::anchor_y);
    scene_write_Label(s, &c);
}

// A text neither a String nor something with a plain text is turned into one
// with its to_s, which runs Ruby.
bool label_text_needs_ruby(mrb_value text) {
    return !mrb_string_p(text) && !mrb_undef_p(text) && !mrb_nil_p(text) && !mrb_integer_p(text) && !mrb_float_p(text) &&
           !mrb_symbol_p(text) && !mrb_true_p(text) && !mrb_false_p(text);
}

// Lines take the alpha test like every other primitive: an invisible line
// would still draw with blending off.
void pack_line(Threadstream *s, const Values &v) {
    namespace d = line_default;
    if (!s || s->error || !alpha_visible(v[ATTR_a])) {
        return;
    }
    SceneLine c;
    c.x = to_f32(v[ATTR_x], d::x);
    c.y = to_f32(v[ATTR_y], d::y);
    c.z = d::z;
    if (mrb_nil_p(v[ATTR_y2])) {
        // The end point follows from the size; x2 is ignored then.
        c.x2 = to_f32(v[ATTR_x], 0) + to_f32(v[ATTR_w], 0);
        c.y2 = to_f32(v[ATTR_y], 0) + to_f32(v[ATTR_h], 0);
    } else {
        c.x2 = to_f32(v[ATTR_x2], d::x2);
        c.y2 = to_f32(v[ATTR_y2], d::y2);
    }
    c.r = to_i32(v[ATTR_r], d::r);
    c.g = to_i32(v[ATTR_g], d::g);
    c.b = to_i32(v[ATTR_b], d::b);
    c.a = to_i32(v[ATTR_a], d::a);
    c.blendmode_enum = to_i32(v[ATTR_blendmode_enum], d::blendmode_enum);
    scene_write_Line(s, &c);
}

// Solids and borders have the same fields; only the tag differs.
template <typename Rect>
void fill_rect(Rect *c, const Values &v) {
    namespace d = solid_default;
    c->x = to_f32(v[ATTR_x], d::x);
    c->y = to_f32(v[ATTR_y], d::y);
    c->z = d::z;
    c->w = to_f32(v[ATTR_w], d::w);
    c->h = to_f32(v[ATTR_h], d::h);
    c->r = to_i32(v[ATTR_r], d::r);
    c->g = to_i32(v[ATTR_g], d::g);
    c->b = to_i32(v[ATTR_b], d::b);
    c->a = to_i32(v[ATTR_a], d::a);
    c->blendmode_enum = to_i32(v[ATTR_blendmode_enum], d::blendmode_enum);
    c->anchor_x = to_f32(v[ATTR_anchor_x], d::anchor_x);
    c->anchor_y = to_f32(v[ATTR_anchor_y], d::anchor_y);
}

void pack_rect(Threadstream *s, int32_t tag, const Values &v) {
    if (!s || s->error || !alpha_visible(v[ATTR_a])) {
        return;
    }
    if (tag == SCENE_TAG_SOLID) {
        SceneSolid c;
        fill_rect(&c, v);
        scene_write_Solid(s, &c);
    } else if (tag == SCENE_TAG_BORDER) {
        SceneBorder c;
        fill_rect(&c, v);
        scene_write_Border(s, &c);
    }
}

// The attributes read as numbers.
constexpr uint64_t kNumericAttrs =
    bit(ATTR_x) | bit(ATTR_y) | bit(ATTR_w) | bit(ATTR_h) | bit(ATTR_angle) | bit(ATTR_r) | bit(ATTR_g) | bit(ATTR_b) |
    bit(ATTR_a) | bit(ATTR_tile_x) | bit(ATTR_tile_y) | bit(ATTR_tile_w) | bit(ATTR_tile_h) | bit(ATTR_source_x) |
    bit(ATTR_source_y) | bit(ATTR_source_w) | bit(ATTR_source_h) | bit(ATTR_angle_anchor_x) | bit(ATTR_angle_anchor_y) |
    bit(ATTR_blendmode_enum) | bit(ATTR_x2) | bit(ATTR_y2) | bit(ATTR_x3) | bit(ATTR_source_x3) | bit(ATTR_anchor_x) |
    bit(ATTR_anchor_y) | bit(ATTR_size_enum) | bit(ATTR_alignment_enum) | bit(ATTR_vertical_alignment_enum) |
    bit(ATTR_size_px);

const char *const kAttrNames[] = {
#define MLK_ATTR_NAME(n) #n,
    MLK_ATTRIBUTES(MLK_ATTR_NAME)
#undef MLK_ATTR_NAME
};

// The last primitive packed with a non-number where a number belongs.
struct PackMistake {
    bool set;
    Attr attr;
    mrb_value value;
};
PackMistake last_mistake{false, ATTR_x, mrb_nil_value()};

void note_mistake(const Values &v) {
    for (int a = 0; a < ATTR_COUNT; ++a) {
        const mrb_value x = v.v[a];
        if ((kNumericAttrs & bit(static_cast<Attr>(a))) && !mrb_nil_p(x) && !mrb_undef_p(x) && !mrb_integer_p(x) &&
            !mrb_float_p(x)) {
            last_mistake = PackMistake{true, static_cast<Attr>(a), x};
            return;
        }
    }
}

void pack_values_of_kind(Threadstream *s, mrb_state *mrb, PrimitiveKind kind, const Values &v);

// Every shape ends here: the values of one primitive, its kind decided.
// The label text has been made packable before.
void pack_values(Threadstream *s, mrb_state *mrb, PrimitiveKind kind, const Values &v) {
    non_number_seen = false;
    pack_values_of_kind(s, mrb, kind, v);
    if (non_number_seen) {
        note_mistake(v);
    }
}

void pack_values_of_kind(Threadstream *s, mrb_state *mrb, PrimitiveKind kind, const Values &v) {
    switch (kind) {
    case PRIMITIVE_SOLID:
        // A third corner makes a triangle, which is not drawn.
        if (mrb_nil_p(v[ATTR_x3])) {
            pack_rect(s, SCENE_TAG_SOLID, v);
        }
        break;
    case PRIMITIVE_BORDER: pack_rect(s, SCENE_TAG_BORDER, v); break;
    case PRIMITIVE_SPRITE: pack_sprite_values(s, mrb, v); break;
    case PRIMITIVE_LABEL: pack_label(s, mrb, v); break;
    case PRIMITIVE_LINE: pack_line(s, v); break;
    case PRIMITIVE_NONE: break;
    }
}

// --- which readers a class answers -------------------------------------------------

// Per kind: the readers always called (in this order) and the optional ones,
// called only when the object answers them.
const Attr kRectRequired[] = {ATTR_x, ATTR_y, ATTR_w, ATTR_h};
const Attr kSolidOptional[] = {ATTR_r, ATTR_g, ATTR_b, ATTR_a, ATTR_blendmode_enum, ATTR_anchor_x, ATTR_anchor_y, ATTR_x3};
const Attr kBorderOptional[] = {ATTR_r, ATTR_g, ATTR_b, ATTR_a, ATTR_blendmode_enum, ATTR_anchor_x, ATTR_anchor_y};
const Attr kSpriteRequired[] = {ATTR_x, ATTR_y, ATTR_w, ATTR_h};
const Attr kSpriteOptional[] = {ATTR_path,           ATTR_angle,          ATTR_a,        ATTR_r,
                                ATTR_g,              ATTR_b,              ATTR_tile_x,   ATTR_tile_y,
                                ATTR_tile_w,         ATTR_tile_h,         ATTR_flip_horizontally,
                                ATTR_flip_vertically, ATTR_angle_anchor_x, ATTR_angle_anchor_y,
                                ATTR_source_x,       ATTR_source_y,       ATTR_source_w, ATTR_source_h,
                                ATTR_blendmode_enum, ATTR_anchor_x,       ATTR_anchor_y, ATTR_x3,
                                ATTR_source_x3};
const Attr kLabelRequired[] = {ATTR_x, ATTR_y};
const Attr kLabelOptional[] = {ATTR_text,  ATTR_font, ATTR_size_enum,          ATTR_alignment_enum,
                               ATTR_r,     ATTR_g,    ATTR_b,                  ATTR_a,
                               ATTR_vertical_alignment_enum, ATTR_blendmode_enum, ATTR_size_px,
                               ATTR_anchor_x, ATTR_anchor_y};
const Attr kLineRequired[] = {ATTR_x, ATTR_y};
const Attr kLineOptional[] = {ATTR_x2, ATTR_y2, ATTR_w, ATTR_h, ATTR_r, ATTR_g, ATTR_b, ATTR_a, ATTR_blendmode_enum};

struct ReaderList {
    const Attr *required;
    size_t required_count;
    const Attr *optional;
    size_t optional_count;
};

template <size_t R, size_t O>
constexpr ReaderList readers(const Attr (&required)[R], const Attr (&optional)[O]) {
    return ReaderList{required, R, optional, O};
}

ReaderList reader_list(PrimitiveKind kind) {
    switch (kind) {
    case PRIMITIVE_SPRITE: return readers(kSpriteRequired, kSpriteOptional);
    case PRIMITIVE_LABEL: return readers(kLabelRequired, kLabelOptional);
    case PRIMITIVE_LINE: return readers(kLineRequired, kLineOptional);
    case PRIMITIVE_BORDER: return readers(kRectRequired, kBorderOptional);
    default: return readers(kRectRequired, kSolidOptional);
    }
}

// What a class answers. The readers are looked up one by one as they are
// first needed; `dynamic` classes decide in Ruby (a respond_to? or
// respond_to_missing? of their own, as proxies and method_missing-based
// objects have), so those are asked per object.
//
// A reader that is the interpreter's own attribute reader (what attr_reader
// and attr_accessor define) only returns an instance variable, so that
// variable is read natively instead of calling it: `plain` marks those
// readers and `ivar` holds the variable each reads; `canonical` the ones whose
// variable is the attribute's own name with "@" (most of them), which one
// pass over the object's variables finds. A reader the game wrote itself is
// always called.
struct ClassInfo {
    RClass *klass;
    uint64_t known;      // attributes looked up, as bits of Attr
    uint64_t answers;    // of those, the ones the class answers
    uint64_t plain;      // of those, the ones answered by a plain attribute reader
    uint64_t canonical;  // of those, the ones reading @<attribute>
    mrb_sym ivar[ATTR_COUNT];
    // Per kind, once planned: the readers read natively and the ones called.
    uint8_t planned;  // bits of PrimitiveKind
    uint64_t plan_native[PRIMITIVE_BORDER + 1];
    uint64_t plan_call[PRIMITIVE_BORDER + 1];
    bool draw_override;
    bool dynamic;
};

bool own_method(mrb_state *mrb, RClass *klass, mrb_sym name) {
    RClass *c = klass;
    RClass *object = mrb->object_class;
    const mrb_method_t mine = mrb_method_search_vm(mrb, &c, name);
    const mrb_method_t common = mrb_method_search_vm(mrb, &object, name);
    return SDL_memcmp(&mine, &common, sizeof mine) != 0;
}

void describe_class(mrb_state *mrb, RClass *klass, ClassInfo *info) {
    info->klass = klass;
    info->known = 0;
    info->answers = 0;
    info->plain = 0;
    info->canonical = 0;
    info->planned = 0;
    info->draw_override = mrb_obj_respond_to(mrb, klass, names.draw_override);
    info->dynamic = own_method(mrb, klass, names.respond_to) || own_method(mrb, klass, names.respond_to_missing);
}

// The classes met during one scene walk. Outside a walk nothing is kept: a
// class could be collected and its address reused by another.
struct ClassCache {
    static constexpr uint32_t kSize = 64;
    ClassInfo entries[kSize];
    uint32_t used;
    bool active;

    void reset(bool walking) {
        // describe_class fills in the rest of an entry it takes.
        for (ClassInfo &e : entries) {
            e.klass = nullptr;
        }
        used = 0;
        active = walking;
    }
    static uint32_t home(RClass *c) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(c) >> 4) * 2654435761u) & (kSize - 1);
    }
    // The description of klass: the kept one, or a new one, kept when there
    // is room and otherwise made in *scratch.
    ClassInfo *lookup(mrb_state *mrb, RClass *klass, ClassInfo *scratch) {
        ClassInfo *slot = nullptr;
        if (active) {
            uint32_t i = home(klass);
            for (uint32_t n = 0; n < kSize; ++n, i = (i + 1) & (kSize - 1)) {
                if (entries[i].klass == klass) {
                    return &entries[i];
                }
                if (!entries[i].klass) {
                    // Stay sparse; a walk meeting more classes than that asks afresh.
                    slot = used < kSize / 2 ? &entries[i] : nullptr;
                    break;
                }
            }
        }
        ClassInfo *info = slot ? slot : scratch;
        describe_class(mrb, klass, info);
        if (slot) {
            ++used;
        }
        return info;
    }
};
ClassCache class_cache;

// --- reading objects (Ruby runs here: always under protection) -----------------------

// Finds the method behind one reader, once per class and walk. Searching
// runs no Ruby and is served by the interpreter's method cache.
void look_up_reader(mrb_state *mrb, ClassInfo *info, Attr a) {
    if (info->known & bit(a)) {
        return;
    }
    info->known |= bit(a);
    RClass *c = info->klass;
    const mrb_method_t m = mrb_method_search_vm(mrb, &c, names.attr[a]);
    if (MRB_METHOD_UNDEF_P(m)) {
        return;
    }
    info->answers |= bit(a);
    const mrb_sym ivar = plain_reader_ivar(m);
    if (ivar) {
        info->plain |= bit(a);
        info->ivar[a] = ivar;
        if (ivar == names.attr_ivar[a]) {
            info->canonical |= bit(a);
        }
    }
}

bool answers(mrb_state *mrb, mrb_value object, ClassInfo *info, Attr a) {
    if (info->dynamic) {
        const mrb_value symbol = mrb_symbol_value(names.attr[a]);
        return mrb_test(mrb_funcall_argv(mrb, object, names.respond_to, 1, &symbol));
    }
    look_up_reader(mrb, info, a);
    return (info->answers & bit(a)) != 0;
}

void call_reader(mrb_state *mrb, mrb_value object, Values *v, Attr a) {
    const mrb_value value = mrb_funcall_argv(mrb, object, names.attr[a], 0, nullptr);
    // Keep it alive while the other readers run: only the arena holds it.
    mrb_gc_protect(mrb, value);
    v->set(a, value);
}

// How an object of a class that decides in C is read for a kind: a required
// reader is called unless it is plain (a missing one raises NoMethodError, or
// reaches method_missing), an optional one only when the class answers it.
struct ReaderPlan {
    uint64_t native;  // plain readers: their variables are read directly
    uint64_t call;    // every other reader to call
};

ReaderPlan plan_readers(mrb_state *mrb, ClassInfo *info, PrimitiveKind kind) {
    const uint8_t k = static_cast<uint8_t>(1u << kind);
    if (!(info->planned & k)) {
        const ReaderList list = reader_list(kind);
        uint64_t native = 0;
        uint64_t call = 0;
        for (size_t i = 0; i < list.required_count; ++i) {
            const Attr a = list.required[i];
            look_up_reader(mrb, info, a);
            ((info->plain & bit(a)) ? native : call) |= bit(a);
        }
        for (size_t i = 0; i < list.optional_count; ++i) {
            const Attr a = list.optional[i];
            look_up_reader(mrb, info, a);
            if (info->answers & bit(a)) {
                ((info->plain & bit(a)) ? native : call) |= bit(a);
            }
        }
        info->plan_native[kind] = native;
        info->plan_call[kind] = call;
        info->planned |= k;
    }
    return ReaderPlan{info->plan_native[kind], info->plan_call[kind]};
}

struct IvarPick {
    Values *values;
    uint64_t mask;
};

int collect_plain_ivar(mrb_state *, mrb_sym name, mrb_value value, void *data) {
    auto *pick = static_cast<IvarPick *>(data);
    const int slot = names.ivars.find(name);
    if (slot >= 0 && (pick->mask & bit(static_cast<Attr>(slot)))) {
        pick->values->set(static_cast<Attr>(slot), value);
    }
    return 0;
}

// What the plain readers in `mask` would return, read without running Ruby:
// one pass over the object's variables for the ones named after their
// attribute, a lookup each for the others. A missing variable reads nil, as
// the reader would; so does every variable of an immediate value.
void read_plain(mrb_state *mrb, mrb_value object, const ClassInfo *info, uint64_t mask, Values *v) {
    if (!mask || mrb_immediate_p(object)) {
        return;
    }
    const uint64_t canonical = mask & info->canonical;
    if (canonical) {
        IvarPick pick{v, canonical};
        mrb_iv_foreach(mrb, object, collect_plain_ivar, &pick);
    }
    for (uint64_t rest = mask & ~canonical; rest; rest &= rest - 1) {
        const Attr a = static_cast<Attr>(__builtin_ctzll(rest));
        v->set(a, mrb_iv_get(mrb, object, info->ivar[a]));
    }
}

// Reads an object's attributes for its kind.
void read_object(mrb_state *mrb, mrb_value object, ClassInfo *info, PrimitiveKind kind, Values *v) {
    v->clear();
    const ReaderList list = reader_list(kind);
    if (info->dynamic) {
        for (size_t i = 0; i < list.required_count; ++i) {
            call_reader(mrb, object, v, list.required[i]);
        }
        for (size_t i = 0; i < list.optional_count; ++i) {
            if (answers(mrb, object, info, list.optional[i])) {
                call_reader(mrb, object, v, list.optional[i]);
            }
        }
        return;
    }
    const ReaderPlan plan = plan_readers(mrb, info, kind);
    if (plan.call) {
        for (size_t i = 0; i < list.required_count; ++i) {
            if (plan.call & bit(list.required[i])) {
                call_reader(mrb, object, v, list.required[i]);
            }
        }
        for (size_t i = 0; i < list.optional_count; ++i) {
            if (plan.call & bit(list.optional[i])) {
                call_reader(mrb, object, v, list.optional[i]);
            }
        }
    }
    // Last: a reader the game wrote may change or drop a variable, whose old
    // value nothing would keep alive.
    read_plain(mrb, object, info, plan.native, v);
}

// A marked Array's attributes by position, as its kind's readers answer them.
const Attr kRectPositions[] = {ATTR_x, ATTR_y, ATTR_w, ATTR_h, ATTR_r, ATTR_g,
                               ATTR_b, ATTR_a, ATTR_blendmode_enum, ATTR_anchor_x, ATTR_anchor_y};
const Attr kSpritePositions[] = {ATTR_x,        ATTR_y,        ATTR_w,        ATTR_h,
                                 ATTR_path,     ATTR_angle,    ATTR_a,        ATTR_r,
                                 ATTR_g,        ATTR_b,        ATTR_tile_x,   ATTR_tile_y,
                                 ATTR_tile_w,   ATTR_tile_h,   ATTR_flip_horizontally,
                                 ATTR_flip_vertically, ATTR_angle_anchor_x, ATTR_angle_anchor_y,
                                 ATTR_source_x, ATTR_source_y, ATTR_source_w, ATTR_source_h,
                                 ATTR_blendmode_enum, ATTR_anchor_x, ATTR_anchor_y};
const Attr kLinePositions[] = {ATTR_x, ATTR_y, ATTR_x2, ATTR_y2, ATTR_r, ATTR_g, ATTR_b, ATTR_a, ATTR_blendmode_enum};
// Labels of length 6 or 7 have no enums; the others have them.
const Attr kLabelPositions[] = {ATTR_x, ATTR_y, ATTR_text, ATTR_size_enum, ATTR_alignment_enum, ATTR_r, ATTR_g,
                                ATTR_b, ATTR_a, ATTR_font, ATTR_vertical_alignment_enum, ATTR_blendmode_enum,
                                ATTR_anchor_x, ATTR_anchor_y};
const Attr kPlainLabelPositions[] = {ATTR_x, ATTR_y, ATTR_text, ATTR_r, ATTR_g, ATTR_b, ATTR_a};

template <size_t N>
void read_positions(mrb_value array, const Attr (&positions)[N], Values *v) {
    const mrb_int length = RARRAY_LEN(array);
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<mrb_int>(i) < length) {
            v->set(positions[i], RARRAY_PTR(array)[i]);
        }
    }
}

void read_array(mrb_state *mrb, mrb_value array, PrimitiveKind kind, Values *v) {
    v->clear();
    switch (kind) {
    case PRIMITIVE_SPRITE: read_positions(array, kSpritePositions, v); break;
    case PRIMITIVE_LINE: read_positions(array, kLinePositions, v); break;
    case PRIMITIVE_LABEL: {
        const mrb_int length = RARRAY_LEN(array);
        if (length == 6 || length == 7) {
            read_positions(array, kPlainLabelPositions, v);
            v->set(ATTR_size_enum, mrb_int_value(mrb, 0));
            v->set(ATTR_alignment_enum, mrb_int_value(mrb, 0));
        } else {
            read_positions(array, kLabelPositions, v);
        }
        break;
    }
    default: read_positions(array, kRectPositions, v); break;
    }
    // An Array that holds a path where a rectangle or line keeps its red
    // looks like a sprite: it has no colour there.
    if ((kind == PRIMITIVE_SOLID || kind == PRIMITIVE_BORDER || kind == PRIMITIVE_LINE) && mrb_string_p((*v)[ATTR_r])) {
        v->v[ATTR_r] = mrb_int_value(mrb, 0);
    }
}

// Turns a label text that is an arbitrary object into its to_s.
void convert_label_text(mrb_state *mrb, Values *v) {
    if (label_text_needs_ruby((*v)[ATTR_text])) {
        const mrb_value str = mrb_funcall_argv(mrb, (*v)[ATTR_text], names.to_s, 0, nullptr);
        mrb_gc_protect(mrb, str);
        v->v[ATTR_text] = mrb_string_p(str) ? str : mrb_undef_value();
    }
}

// What one element is, as far as reading it goes.
enum Shape { SHAPE_HASH, SHAPE_OPEN_ENTITY, SHAPE_STRICT_ENTITY, SHAPE_ARRAY, SHAPE_OBJECT };

Shape shape_of(mrb_state *mrb, mrb_value element) {
    if (mrb_hash_p(element)) {
        return SHAPE_HASH;
    }
    if (mrb_array_p(element)) {
        return SHAPE_ARRAY;
    }
    if (is_instance_of(mrb, element, open_entity_class)) {
        return SHAPE_OPEN_ENTITY;
    }
    if (is_instance_of(mrb, element, strict_entity_class)) {
        return SHAPE_STRICT_ENTITY;
    }
    return SHAPE_OBJECT;
}

struct ElementPack {
    Threadstream *stream;
    mrb_value element;
    Shape shape;
    PrimitiveKind kind;  // in: the collection's; out: the element's
    bool drew_itself;    // out: its draw_override ran
    Values values;       // what was gathered natively before Ruby had to run
};

// The part of packing one element that may run Ruby.
mrb_value element_body(mrb_state *mrb, void *data) {
    auto *p = static_cast<ElementPack *>(data);
    const mrb_value element = p->element;
    if (p->shape == SHAPE_ARRAY && p->kind == PRIMITIVE_NONE) {
        // Marking gave the Array its kind's readers and marker.
        if (!mrb_respond_to(mrb, element, names.attr[ATTR_primitive_marker])) {
            return mrb_nil_value();
        }
        p->kind = kind_of_symbol(mrb_funcall_argv(mrb, element, names.attr[ATTR_primitive_marker], 0, nullptr));
        read_array(mrb, element, p->kind, &p->values);
    } else if (p->shape == SHAPE_OBJECT || p->shape == SHAPE_STRICT_ENTITY) {
        ClassInfo scratch;
        ClassInfo *info = class_cache.lookup(mrb, mrb_class(mrb, element), &scratch);
        if (info->draw_override) {
            const mrb_value draw = draw_object;
            p->drew_itself = true;
            mrb_funcall_argv(mrb, element, names.draw_override, 1, &draw);
            return mrb_nil_value();
        }
        if (p->kind == PRIMITIVE_NONE) {
            if (!answers(mrb, element, info, ATTR_primitive_marker)) {
                return mrb_nil_value();
            }
            p->kind = kind_of_symbol(mrb_funcall_argv(mrb, element, names.attr[ATTR_primitive_marker], 0, nullptr));
        }
        if (p->shape == SHAPE_OBJECT && p->kind != PRIMITIVE_NONE) {
            read_object(mrb, element, info, p->kind, &p->values);
        }
    }
    if (p->kind == PRIMITIVE_LABEL) {
        convert_label_text(mrb, &p->values);
    }
    pack_values(p->stream, mrb, p->kind, p->values);
    return mrb_nil_value();
}

// Packs one element read as the given shape; on PACK_RAISED *exception holds
// what Ruby raised and the stream is cut back to where the element began.
PackResult pack_shape(mrb_state *mrb, Threadstream *s, PrimitiveKind collection_kind, mrb_value element, Shape shape,
                      PrimitiveKind *kind, mrb_value *exception) {
    *kind = collection_kind;
    *exception = mrb_nil_value();
    if (!mrb || !s || s->error || mrb_nil_p(element)) {
        return PACK_DONE;
    }
    ensure_names(mrb);
    if (names.mrb != mrb) {
        return PACK_DONE;  // no names to read it by: the interpreter is out of memory
    }
    ElementPack p;
    p.stream = s;
    p.element = element;
    p.shape = shape;
    p.kind = collection_kind;
    p.drew_itself = false;
    if (shape == SHAPE_HASH || shape == SHAPE_OPEN_ENTITY) {
        const mrb_value hash = shape == SHAPE_HASH ? element : mrb_iv_get(mrb, element, names.hash_ivar);
        if (!gather_hash(mrb, hash, &p.values)) {
            return PACK_DONE;  // not a Hash, or an entity without its table: nothing to draw
        }
        if (p.kind == PRIMITIVE_NONE) {
            // An open entity says what it is only by an explicit marker.
            p.kind = shape == SHAPE_HASH ? hash_kind(p.values) : kind_of_symbol(p.values[ATTR_primitive_marker]);
            *kind = p.kind;
            if (p.kind == PRIMITIVE_NONE) {
                return PACK_NO_KIND;
            }
        }
        // The common case runs no Ruby at all, so it needs no protection.
        if (p.kind != PRIMITIVE_LABEL || !label_text_needs_ruby(p.values[ATTR_text])) {
            pack_values(s, mrb, p.kind, p.values);
            return PACK_DONE;
        }
    } else if (shape == SHAPE_ARRAY && p.kind != PRIMITIVE_NONE) {
        // A marked Array in a typed collection is read by position, natively.
        read_array(mrb, element, p.kind, &p.values);
        if (p.kind != PRIMITIVE_LABEL || !label_text_needs_ruby(p.values[ATTR_text])) {
            pack_values(s, mrb, p.kind, p.values);
            return PACK_DONE;
        }
    } else if (shape == SHAPE_OBJECT && p.kind != PRIMITIVE_NONE) {
        // An object all of whose readers are plain attribute readers is read
        // without running Ruby, so it needs no protection either.
        ClassInfo scratch;
        ClassInfo *info = class_cache.lookup(mrb, mrb_class(mrb, element), &scratch);
        if (!info->draw_override && !info->dynamic) {
            const ReaderPlan plan = plan_readers(mrb, info, p.kind);
            if (!plan.call) {
                p.values.clear();
                read_plain(mrb, element, info, plan.native, &p.values);
                if (p.kind != PRIMITIVE_LABEL || !label_text_needs_ruby(p.values[ATTR_text])) {
                    pack_values(s, mrb, p.kind, p.values);
                    return PACK_DONE;
                }
            }
        }
    } else if (shape == SHAPE_STRICT_ENTITY) {
        // One pass over the entity's variables; no methods are called for them.
        p.values.clear();
        mrb_iv_foreach(mrb, element, collect_ivar, &p.values);
        // Looking its class up runs no Ruby either: only an entity that draws
        // itself, names its own kind or has an object for a label text does.
        ClassInfo scratch;
        const ClassInfo *info = class_cache.lookup(mrb, mrb_class(mrb, element), &scratch);
        if (!info->draw_override && p.kind != PRIMITIVE_NONE &&
            (p.kind != PRIMITIVE_LABEL || !label_text_needs_ruby(p.values[ATTR_text]))) {
            pack_values(s, mrb, p.kind, p.values);
            return PACK_DONE;
        }
    }
    const uint64_t mark = s->size;
    const int arena = mrb_gc_arena_save(mrb);
    mrb_bool raised = FALSE;
    mrb_value exc = mrb_protect_error(mrb, element_body, &p, &raised);
    if (!raised && mrb->exc) {
        exc = mrb_obj_value(mrb->exc);
        raised = TRUE;
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, arena);
    *kind = p.kind;
    if (raised) {
        if (s->size > mark) {
            s->size = mark;
        }
        mrb_gc_protect(mrb, exc);
        *exception = exc;
        return PACK_RAISED;
    }
    return p.kind == PRIMITIVE_NONE && !p.drew_itself ? PACK_NO_KIND : PACK_DONE;
}

// --- rectangles ------------------------------------------------------------------

inline void set_rect_field(RubyRect *r, int slot, mrb_value value) {
    switch (slot) {
    case ATTR_x: r->x = value; break;
    case ATTR_y: r->y = value; break;
    case ATTR_w: r->w = value; break;
    case ATTR_h: r->h = value; break;
    case ATTR_anchor_x: r->anchor_x = value; break;
    case ATTR_anchor_y: r->anchor_y = value; break;
    default: break;
    }
}

int collect_rect_key(mrb_state *, mrb_value key, mrb_value value, void *data) {
    if (mrb_symbol_p(key)) {
        set_rect_field(static_cast<RubyRect *>(data), names.keys.find(mrb_symbol(key)), value);
    }
    return 0;
}

int collect_rect_ivar(mrb_state *, mrb_sym name, mrb_value value, void *data) {
    set_rect_field(static_cast<RubyRect *>(data), names.ivars.find(name), value);
    return 0;
}

void rect_from_values(const Values &v, RubyRect *out) {
    out->x = v[ATTR_x];
    out->y = v[ATTR_y];
    out->w = v[ATTR_w];
    out->h = v[ATTR_h];
    out->anchor_x = v[ATTR_anchor_x];
    out->anchor_y = v[ATTR_anchor_y];
}

// The Ruby-facing forms raise what packing reported.
void pack_shape_or_raise(mrb_state *mrb, PrimitiveKind kind, mrb_value value, Shape shape) {
    PrimitiveKind packed_kind;
    mrb_value exc;
    if (pack_shape(mrb, current_scene_stream, kind, value, shape, &packed_kind, &exc) == PACK_RAISED) {
        mrb_exc_raise(mrb, exc);
    }
}

}  // namespace
extern "C" {

void threadstream_ruby_init(mrb_state *mrb) {
    if (mrb) {
        build_names(mrb);
        open_entity_class = nullptr;
        strict_entity_class = nullptr;
    }
}

void threadstream_ruby_set_draw(mrb_value draw) { draw_object = draw; }

void threadstream_ruby_set_entity_classes(RClass *open_entity, RClass *strict_entity) {
    open_entity_class = open_entity;
    strict_entity_class = strict_entity;
}

void threadstream_ruby_walk(int begin) { class_cache.reset(begin != 0); }

mrb_value threadstream_kind_symbol(mrb_state *mrb, PrimitiveKind kind) {
    if (!mrb || kind <= PRIMITIVE_NONE || kind > PRIMITIVE_BORDER) {
        return mrb_nil_value();
    }
    ensure_names(mrb);
    return mrb_symbol_value(names.kinds[kind]);
}

PrimitiveKind threadstream_kind_of_symbol(mrb_state *mrb, mrb_value symbol) {
    if (!mrb) {
        return PRIMITIVE_NONE;
    }
    ensure_names(mrb);
    return kind_of_symbol(symbol);
}

PackResult threadstream_pack_element(mrb_state *mrb, PrimitiveKind collection_kind, mrb_value element,
                                     PrimitiveKind *kind, mrb_value *exception) {
    last_mistake.set = false;
    return pack_shape(mrb, current_scene_stream, collection_kind, element, mrb ? shape_of(mrb, element) : SHAPE_OBJECT,
                      kind, exception);
}

int threadstream_take_pack_mistake(const char **attribute, mrb_value *value) {
    if (!last_mistake.set) {
        return 0;
    }
    last_mistake.set = false;
    *attribute = kAttrNames[last_mistake.attr];
    *value = last_mistake.value;
    return 1;
}

void threadstream_pack_as(mrb_state *mrb, PrimitiveKind kind, mrb_value primitive) {
    if (mrb && kind != PRIMITIVE_NONE) {
        pack_shape_or_raise(mrb, kind, primitive, shape_of(mrb, primitive));
    }
}

void threadstream_read_rect(mrb_state *mrb, mrb_value object, RubyRect *out) {
    out->x = out->y = out->w = out->h = out->anchor_x = out->anchor_y = mrb_nil_value();
    if (!mrb) {
        return;
    }
    ensure_names(mrb);
    if (names.mrb != mrb) {
        return;  // no names to read it by: the interpreter is out of memory
    }
    switch (shape_of(mrb, object)) {
    case SHAPE_HASH: mrb_hash_foreach(mrb, mrb_hash_ptr(object), collect_rect_key, out); return;
    case SHAPE_OPEN_ENTITY: {
        const mrb_value hash = mrb_iv_get(mrb, object, names.hash_ivar);
        if (mrb_hash_p(hash)) {
            mrb_hash_foreach(mrb, mrb_hash_ptr(hash), collect_rect_key, out);
        }
        return;
    }
    case SHAPE_STRICT_ENTITY: mrb_iv_foreach(mrb, object, collect_rect_ivar, out); return;
    case SHAPE_ARRAY: {
        PrimitiveKind kind = PRIMITIVE_SOLID;
        if (mrb_respond_to(mrb, object, names.attr[ATTR_primitive_marker])) {
            kind = kind_of_symbol(mrb_funcall_argv(mrb, object, names.attr[ATTR_primitive_marker], 0, nullptr));
        }
        Values v;
        read_array(mrb, object, kind, &v);
        rect_from_values(v, out);
        return;
    }
    case SHAPE_OBJECT: {
        ClassInfo scratch;
        ClassInfo *info = class_cache.lookup(mrb, mrb_class(mrb, object), &scratch);
        Values v;
        v.clear();
        // Plain attribute readers are read directly, after every other reader ran.
        uint64_t native = 0;
        for (const Attr a : kRectRequired) {
            if (!info->dynamic) {
                look_up_reader(mrb, info, a);
            }
            if (!info->dynamic && (info->plain & bit(a))) {
                native |= bit(a);
            } else {
                call_reader(mrb, object, &v, a);
            }
        }
        static const Attr kAnchors[] = {ATTR_anchor_x, ATTR_anchor_y};
        for (const Attr a : kAnchors) {
            if (answers(mrb, object, info, a)) {
                if (!info->dynamic && (info->plain & bit(a))) {
                    native |= bit(a);
                } else {
                    call_reader(mrb, object, &v, a);
                }
            }
        }
        read_plain(mrb, object, info, native, &v);
        rect_from_values(v, out);
        return;
    }
    }
}

int32_t threadstream_ruby_int(mrb_value value, int32_t default_value) { return to_i32(value, default_value); }

float threadstream_ruby_float(mrb_value value, float default_value) { return to_f32(value, default_value); }

int threadstream_pack_ruby_int(Threadstream *s, mrb_value value) { return threadstream_pack_int(s, to_i32(value, 0)); }

int threadstream_pack_ruby_int_or_default(Threadstream *s, mrb_value value, int32_t default_value) {
    return threadstream_pack_int(s, to_i32(value, default_value));
}

int threadstream_pack_ruby_float(Threadstream *s, mrb_value value) {
    return threadstream_pack_float(s, to_f32(value, 0.0f));
}

int threadstream_pack_ruby_float_or_default(Threadstream *s, mrb_value value, float default_value) {
    return threadstream_pack_float(s, to_f32(value, default_value));
}

int threadstream_pack_ruby_string(Threadstream *s, mrb_value value) {
    if (!mrb_string_p(value)) {
        return threadstream_pack_buffer(s, nullptr, 0);
    }
    return threadstream_pack_buffer(s, RSTRING_PTR(value), static_cast<uint64_t>(RSTRING_LEN(value)));
}

int threadstream_pack_c_string(Threadstream *s, const char *text) { return threadstream_pack_string(s, text); }

int threadstream_pack_ruby_string_or_default(Threadstream *s, mrb_value value, const char *default_text) {
    if (mrb_string_p(value)) {
        return threadstream_pack_buffer(s, RSTRING_PTR(value), static_cast<uint64_t>(RSTRING_LEN(value)));
    }
    return threadstream_pack_string(s, default_text);
}

int threadstream_ruby_alpha_visible(mrb_value alpha) { return alpha_visible(alpha) ? 1 : 0; }

void get_texture_atlas_value(TextureAtlasValue *out, mrb_value path) {
    out->found = 0;
    if (mrb_string_p(path)) {
        lookup_atlas(out, RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    }
}

int threadstream_ruby_plain_text(mrb_state *mrb, mrb_value value, char *buffer, size_t size, const char **text,
                                 size_t *length) {
    const char *out = nullptr;
    if (mrb_nil_p(value)) {
        out = "";
    } else if (mrb_true_p(value)) {
        out = "true";
    } else if (mrb_false_p(value)) {
        out = "false";
    } else if (mrb_integer_p(value)) {
        SDL_snprintf(buffer, size, "%lld", static_cast<long long>(mrb_integer(value)));
        out = buffer;
    } else if (mrb_float_p(value)) {
        format_float(mrb_float(value), buffer, size);
        out = buffer;
    } else if (mrb_symbol_p(value) && mrb) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(value), &len);
        *text = name ? name : "";
        *length = name ? static_cast<size_t>(len) : 0;
        return 1;
    } else {
        return 0;
    }
    *text = out;
    *length = SDL_strlen(out);
    return 1;
}

void threadstream_pack_sprite(Threadstream *s, const TextureAtlasValue *atlas, int32_t texture_scale, mrb_state *mrb,
                              mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path, mrb_value angle,
                              mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x, mrb_value tile_y,
                              mrb_value tile_w, mrb_value tile_h, int flip_horizontally, int flip_vertically,
                              mrb_value angle_anchor_x, mrb_value angle_anchor_y, mrb_value source_x, mrb_value source_y,
                              mrb_value source_w, mrb_value source_h, mrb_value blendmode_enum, mrb_value anchor_x,
                              mrb_value anchor_y) {
    Values v;
    v.clear();
    v.v[ATTR_x] = x;
    v.v[ATTR_y] = y;
    v.v[ATTR_w] = w;
    v.v[ATTR_h] = h;
    v.v[ATTR_path] = path;
    v.v[ATTR_angle] = angle;
    v.v[ATTR_a] = a;
    v.v[ATTR_r] = r;
    v.v[ATTR_g] = g;
    v.v[ATTR_b] = b;
    v.v[ATTR_tile_x] = tile_x;
    v.v[ATTR_tile_y] = tile_y;
    v.v[ATTR_tile_w] = tile_w;
    v.v[ATTR_tile_h] = tile_h;
    v.v[ATTR_angle_anchor_x] = angle_anchor_x;
    v.v[ATTR_angle_anchor_y] = angle_anchor_y;
    v.v[ATTR_source_x] = source_x;
    v.v[ATTR_source_y] = source_y;
    v.v[ATTR_source_w] = source_w;
    v.v[ATTR_source_h] = source_h;
    v.v[ATTR_blendmode_enum] = blendmode_enum;
    v.v[ATTR_anchor_x] = anchor_x;
    v.v[ATTR_anchor_y] = anchor_y;
    pack_sprite(s, atlas, texture_scale, mrb, v, flip_horizontally, flip_vertically);
}

void thread_stream_pack_label(Threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value, mrb_value text,
                              mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                              mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                              mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y) {
    if (mrb) {
        ensure_names(mrb);
    }
    Values v;
    v.clear();
    v.v[ATTR_x] = x;
    v.v[ATTR_y] = y;
    v.v[ATTR_text] = text;
    v.v[ATTR_font] = font;
    v.v[ATTR_size_enum] = size_enum;
    v.v[ATTR_alignment_enum] = alignment_enum;
    v.v[ATTR_r] = r;
    v.v[ATTR_g] = g;
    v.v[ATTR_b] = b;
    v.v[ATTR_a] = a;
    v.v[ATTR_vertical_alignment_enum] = vertical_alignment_enum;
    v.v[ATTR_blendmode_enum] = blendmode_enum;
    v.v[ATTR_size_px] = size_px;
    v.v[ATTR_anchor_x] = anchor_x;
    v.v[ATTR_anchor_y] = anchor_y;
    if (mrb && s && !s->error && alpha_visible(a)) {
        // Called from Ruby: to_s may raise here, before anything is written.
        convert_label_text(mrb, &v);
    }
    pack_label(s, mrb, v);
}

void threadstream_pack_line(Threadstream *s, mrb_state *, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value x2,
                            mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum) {
    Values v;
    v.clear();
    v.v[ATTR_x] = x;
    v.v[ATTR_y] = y;
    v.v[ATTR_w] = w;
    v.v[ATTR_h] = h;
    v.v[ATTR_x2] = x2;
    v.v[ATTR_y2] = y2;
    v.v[ATTR_r] = r;
    v.v[ATTR_g] = g;
    v.v[ATTR_b] = b;
    v.v[ATTR_a] = a;
    v.v[ATTR_blendmode_enum] = blendmode_enum;
    pack_line(s, v);
}

void threadstream_pack_rect(Threadstream *s, int32_t tag, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r,
                            mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum, mrb_value anchor_x,
                            mrb_value anchor_y) {
    Values v;
    v.clear();
    v.v[ATTR_x] = x;
    v.v[ATTR_y] = y;
    v.v[ATTR_w] = w;
    v.v[ATTR_h] = h;
    v.v[ATTR_r] = r;
    v.v[ATTR_g] = g;
    v.v[ATTR_b] = b;
    v.v[ATTR_a] = a;
    v.v[ATTR_blendmode_enum] = blendmode_enum;
    v.v[ATTR_anchor_x] = anchor_x;
    v.v[ATTR_anchor_y] = anchor_y;
    pack_rect(s, tag, v);
}

void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash) {
    pack_shape_or_raise(mrb, PRIMITIVE_SPRITE, hash, SHAPE_HASH);
}

void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object) {
    pack_shape_or_raise(mrb, PRIMITIVE_SPRITE, object, SHAPE_OBJECT);
}

void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity) {
    pack_shape_or_raise(mrb, PRIMITIVE_SPRITE, entity, SHAPE_STRICT_ENTITY);
}

void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash) {
    pack_shape_or_raise(mrb, PRIMITIVE_LABEL, hash, SHAPE_HASH);
}

void threadstream_pack_label_object(mrb_state *mrb, mrb_value object) {
    pack_shape_or_raise(mrb, PRIMITIVE_LABEL, object, SHAPE_OBJECT);
}

void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash) {
    pack_shape_or_raise(mrb, PRIMITIVE_LINE, hash, SHAPE_HASH);
}

void threadstream_pack_line_object(mrb_state *mrb, mrb_value object) {
    pack_shape_or_raise(mrb, PRIMITIVE_LINE, object, SHAPE_OBJECT);
}

void threadstream_pack_screenshot(Threadstream *s, const char *path, size_t path_length, mrb_value x, mrb_value y,
                                  mrb_value w, mrb_value h, mrb_value tolerance, mrb_value r, mrb_value g, mrb_value b,
                                  mrb_value a) {
    namespace d = screenshot_default;
    if (!s || s->error || !path) {
        return;
    }
    if (path_length >= THREADSTREAM_ABSENT) {
        s->error = 1;
        return;
    }
    SceneScreenshot c;
    c.path.bytes = path;
    c.path.length = static_cast<uint32_t>(path_length);
    c.x = to_f32(x, d::x);
    c.y = to_f32(y, d::y);
    c.w = to_f32(w, d::w);
    c.h = to_f32(h, d::h);
    c.tolerance = to_i32(tolerance, d::tolerance);
    c.r = to_i32(r, d::r);
    c.g = to_i32(g, d::g);
    c.b = to_i32(b, d::b);
    c.a = to_i32(a, d::a);
    scene_write_Screenshot(s, &c);
}

int threadstream_pack_pixel_array(Threadstream *s, const char *name, size_t name_length, mrb_int width, mrb_int height,
                                  const mrb_value *pixels, mrb_int count) {
    if (!s || s->error || !name || name_length == 0 || name_length >= THREADSTREAM_ABSENT || width <= 0 ||
        height <= 0 || width > INT32_MAX || height > INT32_MAX || !pixels) {
        return 0;
    }
    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Never read past the array; the length word must not reach the absent marker.
    if (n > static_cast<uint64_t>(count) || n >= THREADSTREAM_ABSENT / 4) {
        return 0;
    }
    auto *buffer = static_cast<uint32_t *>(SDL_malloc(static_cast<size_t>(n) * 4));
    if (!buffer) {
        s->error = 1;
        return 0;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t px = static_cast<uint32_t>(to_i32(pixels[i], 0));
        SDL_memcpy(buffer + i, &px, 4);
    }
    ScenePixelArray c;
    c.name.bytes = name;
    c.name.length = static_cast<uint32_t>(name_length);
    c.width = static_cast<int32_t>(width);
    c.height = static_cast<int32_t>(height);
    c.pixels.bytes = reinterpret_cast<const char *>(buffer);
    c.pixels.length = static_cast<uint32_t>(n * 4);
    const int ok = scene_write_PixelArray(s, &c);
    SDL_free(buffer);
    return ok;
}

}  // extern "C"

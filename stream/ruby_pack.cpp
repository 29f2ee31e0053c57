#include "stream/ruby_pack.h"

#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "util/convert.h"
#include "stream/queue.h"
#include "stream/scene_format.h"

// A Ruby raise is a longjmp: nothing in this file keeps an object with a
// destructor alive across a call into Ruby, and the only calls into Ruby are
// reader methods, draw_override and to_s, made by the object forms under
// protection before anything of the command is written.

namespace {

// --- attribute names -----------------------------------------------------------

// Every attribute a primitive can carry, as Hash key and reader method (one
// symbol serves both); the packers gather values into one slot per attribute.
#define MLK_ATTRIBUTES(A)                                                                                          \
    A(path) A(x) A(y) A(z) A(z2) A(z3) A(w) A(h) A(angle) A(r) A(g) A(b) A(a) A(tile_x) A(tile_y) A(tile_w)      \
    A(tile_h) A(source_x) A(source_y) A(source_w) A(source_h) A(flip_horizontally) A(flip_vertically)          \
    A(angle_anchor_x) A(angle_anchor_y) A(blendmode_enum) A(x2) A(y2) A(x3) A(y3) A(source_x2) A(source_y2)     \
    A(source_x3) A(source_y3) A(anchor_x) A(anchor_y) A(font) A(text) A(size_enum) A(alignment_enum)            \
    A(vertical_alignment_enum) A(size_px)

// The attributes a strict entity keeps as instance variables ("@x" ...).
#define MLK_IVAR_ATTRIBUTES(A)                                                                                     \
    A(path) A(x) A(y) A(w) A(h) A(angle) A(r) A(g) A(b) A(a) A(tile_x) A(tile_y) A(tile_w) A(tile_h) A(source_x) \
    A(source_y) A(source_w) A(source_h) A(flip_horizontally) A(flip_vertically) A(angle_anchor_x)              \
    A(angle_anchor_y) A(blendmode_enum) A(source_x3) A(anchor_x) A(anchor_y)

enum Attr : uint8_t {
#define MLK_ATTR_ENUM(n) ATTR_##n,
    MLK_ATTRIBUTES(MLK_ATTR_ENUM)
#undef MLK_ATTR_ENUM
        ATTR_COUNT
};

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
    mrb_sym draw_override;
    mrb_sym to_s;
    SymTable keys;   // :x -> ATTR_x
    SymTable ivars;  // :@x -> ATTR_x
};
Names names;
mrb_value draw_object = mrb_nil_value();  // the Draw object draw_override methods get

void build_names(mrb_state *mrb) {
    names.mrb = mrb;
    names.keys.clear();
    names.ivars.clear();
#define MLK_INTERN_ATTR(n)                                                 \
    names.attr[ATTR_##n] = mrb_intern_static(mrb, #n, sizeof(#n) - 1);      \
    names.keys.put(names.attr[ATTR_##n], ATTR_##n);
    MLK_ATTRIBUTES(MLK_INTERN_ATTR)
#undef MLK_INTERN_ATTR
#define MLK_INTERN_IVAR(n) names.ivars.put(mrb_intern_static(mrb, "@" #n, sizeof("@" #n) - 1), ATTR_##n);
    MLK_IVAR_ATTRIBUTES(MLK_INTERN_IVAR)
#undef MLK_INTERN_IVAR
    names.draw_override = mrb_intern_lit(mrb, "draw_override");
    names.to_s = mrb_intern_lit(mrb, "to_s");
}

// Symbols belong to one interpreter; a packer handed another one (tests open
// several) interns again rather than reading foreign symbol numbers.
inline void ensure_names(mrb_state *mrb) {
    if (names.mrb != mrb) {
        build_names(mrb);
    }
}

// One slot per attribute; a missing attribute reads as nil.
struct Values {
    mrb_value v[ATTR_COUNT];
    void clear() {
        for (mrb_value &x : v) {
            x = mrb_nil_value();
        }
    }
    mrb_value operator[](Attr a) const { return v[a]; }
};

int collect_key(mrb_state *, mrb_value key, mrb_value value, void *data) {
    if (mrb_symbol_p(key)) {
        const int slot = names.keys.find(mrb_symbol(key));
        if (slot >= 0) {
            static_cast<Values *>(data)->v[slot] = value;
        }
    }
    return 0;
}

int collect_ivar(mrb_state *, mrb_sym name, mrb_value value, void *data) {
    const int slot = names.ivars.find(name);
    if (slot >= 0) {
        static_cast<Values *>(data)->v[slot] = value;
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

inline int32_t to_i32(mrb_value v, int32_t def) {
    int32_t out;
    return number_to_i32(v, &out) ? out : def;
}

inline float to_f32(mrb_value v, float def) {
    if (mrb_float_p(v)) {
        return static_cast<float>(mrb_float(v));
    }
    if (mrb_integer_p(v)) {
        return static_cast<float>(mrb_integer(v));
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

// --- sprites -------------------------------------------------------------------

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
    c.z = d::z;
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

// The hash, object and strict forms share this: tier lookup, then the packer.
void pack_sprite_values(Threadstream *s, mrb_state *mrb, const Values &v) {
    TextureAtlasValue atlas;
    atlas.found = 0;
    const mrb_value path = v[ATTR_path];
    if (mrb_string_p(path)) {
        lookup_atlas(&atlas, RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    }
    pack_sprite(s, atlas.found ? &atlas : nullptr, current_texture_scale(), mrb, v, mrb_test(v[ATTR_flip_horizontally]),
                mrb_test(v[ATTR_flip_vertically]));
}

// --- labels --------------------------------------------------------------------

void pack_label(Threadstream *s, mrb_state *mrb, const Values &v, bool may_call_ruby) {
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
    } else if (threadstream_ruby_plain_text(mrb, text, number, sizeof number, &plain, &plain_len)) {
        c.text.bytes = plain;
        c.text.length = static_cast<uint32_t>(plain_len);
    } else if (may_call_ruby && mrb) {
        // Runs Ruby, and may raise: nothing of the command is written yet.
        const mrb_value str = mrb_funcall_argv(mrb, text, names.to_s, 0, nullptr);
        c.text = mrb_string_p(str) ? ruby_str(s, str) : absent_str();
    } else {
        c.text = scene_str("");
    }
    const mrb_value font = v[ATTR_font];
    c.font = mrb_string_p(font) ? ruby_str(s, font) : scene_str(d::font);
    c.x = to_f32(v[ATTR_x], d::x);
    c.y = to_f32(v[ATTR_y], d::y);
    c.z = to_f32(v[ATTR_z], d::z);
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

// --- lines ---------------------------------------------------------------------

void pack_line(Threadstream *s, const Values &v) {
    namespace d = line_default;
    if (!s || s->error) {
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

// --- solids and borders ----------------------------------------------------------

// Solids and borders have the same fields; only the tag differs.
template <typename Rect>
void fill_rect(Rect *c, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r, mrb_value g, mrb_value b,
               mrb_value a, mrb_value blendmode_enum, mrb_value anchor_x, mrb_value anchor_y) {
    namespace d = solid_default;
    c->x = to_f32(x, d::x);
    c->y = to_f32(y, d::y);
    c->z = d::z;
    c->w = to_f32(w, d::w);
    c->h = to_f32(h, d::h);
    c->r = to_i32(r, d::r);
    c->g = to_i32(g, d::g);
    c->b = to_i32(b, d::b);
    c->a = to_i32(a, d::a);
    c->blendmode_enum = to_i32(blendmode_enum, d::blendmode_enum);
    c->anchor_x = to_f32(anchor_x, d::anchor_x);
    c->anchor_y = to_f32(anchor_y, d::anchor_y);
}

// --- object forms: reader methods under protection ------------------------------

enum Kind { KIND_SPRITE, KIND_LABEL, KIND_LINE };

struct ObjectPack {
    mrb_value object;
    Threadstream *stream;
    Kind kind;
};

inline void call_reader(mrb_state *mrb, mrb_value object, Values *v, Attr a) {
    const mrb_value value = mrb_funcall_argv(mrb, object, names.attr[a], 0, nullptr);
    // Keep it alive while the other readers run: only the arena holds it.
    mrb_gc_protect(mrb, value);
    v->v[a] = value;
}

template <size_t N>
void call_readers(mrb_state *mrb, mrb_value object, Values *v, const Attr (&list)[N]) {
    for (Attr a : list) {
        call_reader(mrb, object, v, a);
    }
}

const Attr kSpriteFirst[] = {ATTR_w, ATTR_h, ATTR_path, ATTR_x, ATTR_y};
const Attr kSpriteTriangle[] = {ATTR_x2,       ATTR_y2,       ATTR_x3,       ATTR_y3,        ATTR_r,
                                ATTR_g,        ATTR_b,        ATTR_a,        ATTR_source_x,  ATTR_source_y,
                                ATTR_source_x2, ATTR_source_y2, ATTR_source_x3, ATTR_source_y3, ATTR_blendmode_enum};
const Attr kSpriteRest[] = {ATTR_angle,          ATTR_a,              ATTR_r,          ATTR_g,
                            ATTR_b,              ATTR_tile_x,         ATTR_tile_y,     ATTR_tile_w,
                            ATTR_tile_h,         ATTR_flip_horizontally, ATTR_flip_vertically, ATTR_angle_anchor_x,
                            ATTR_angle_anchor_y, ATTR_source_x,       ATTR_source_y,   ATTR_source_w,
                            ATTR_source_h,       ATTR_blendmode_enum, ATTR_anchor_x,   ATTR_anchor_y};
const Attr kLabelRest[] = {ATTR_text,          ATTR_font,     ATTR_size_enum,
                           ATTR_alignment_enum, ATTR_r,        ATTR_g,
                           ATTR_b,             ATTR_a,        ATTR_vertical_alignment_enum,
                           ATTR_blendmode_enum, ATTR_size_px, ATTR_anchor_x,
                           ATTR_anchor_y};
const Attr kLine[] = {ATTR_x, ATTR_y, ATTR_w, ATTR_h, ATTR_x2, ATTR_y2, ATTR_r, ATTR_g, ATTR_b, ATTR_a, ATTR_blendmode_enum};

mrb_value object_body(mrb_state *mrb, void *data) {
    const ObjectPack *p = static_cast<const ObjectPack *>(data);
    const mrb_value object = p->object;
    if (mrb_respond_to(mrb, object, names.draw_override)) {
        // Read now, not at start-up: the Draw object is made after the names.
        const mrb_value draw = draw_object;
        mrb_funcall_argv(mrb, object, names.draw_override, 1, &draw);
        return mrb_nil_value();
    }
    Values v;
    v.clear();
    switch (p->kind) {
    case KIND_SPRITE:
        call_readers(mrb, object, &v, kSpriteFirst);
        if (mrb_nil_p(v[ATTR_w]) && mrb_nil_p(v[ATTR_h])) {
            call_readers(mrb, object, &v, kSpriteTriangle);  // triangles are read, not drawn
            return mrb_nil_value();
        }
        call_readers(mrb, object, &v, kSpriteRest);
        pack_sprite_values(p->stream, mrb, v);
        break;
    case KIND_LABEL:
        call_reader(mrb, object, &v, ATTR_x);
        call_reader(mrb, object, &v, ATTR_y);
        if (mrb_respond_to(mrb, object, names.attr[ATTR_z])) {
            call_reader(mrb, object, &v, ATTR_z);
        }
        call_readers(mrb, object, &v, kLabelRest);
        pack_label(p->stream, mrb, v, true);
        break;
    case KIND_LINE:
        call_readers(mrb, object, &v, kLine);
        pack_line(p->stream, v);
        break;
    }
    return mrb_nil_value();
}

// Runs one object's packing protected; if Ruby raised, the stream is cut back
// to where the command began (draw_override may have packed several) and the
// exception goes on to the caller.
void pack_object(mrb_state *mrb, mrb_value object, Kind kind) {
    Threadstream *s = current_scene_stream;
    if (!mrb || !s || s->error) {
        return;
    }
    ensure_names(mrb);
    ObjectPack p{object, s, kind};
    const uint64_t mark = s->size;
    const int arena = mrb_gc_arena_save(mrb);
    mrb_bool raised = FALSE;
    mrb_value exc = mrb_protect_error(mrb, object_body, &p, &raised);
    if (!raised && mrb->exc) {
        exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        raised = TRUE;
    }
    mrb_gc_arena_restore(mrb, arena);
    if (raised) {
        if (s->size > mark) {
            s->size = mark;
        }
        mrb_gc_protect(mrb, exc);
        mrb_exc_raise(mrb, exc);
    }
}

}  // namespace

extern "C" {

void threadstream_ruby_init(mrb_state *mrb) {
    if (mrb) {
        build_names(mrb);
    }
}

void threadstream_ruby_set_draw(mrb_value draw) { draw_object = draw; }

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

void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash) {
    Threadstream *s = current_scene_stream;
    if (!mrb || !s || s->error) {
        return;
    }
    ensure_names(mrb);
    Values v;
    if (!gather_hash(mrb, hash, &v) || !mrb_nil_p(v[ATTR_source_x3])) {
        return;  // not a Hash, or a triangle (not drawn)
    }
    pack_sprite_values(s, mrb, v);
}

void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object) { pack_object(mrb, object, KIND_SPRITE); }

void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity) {
    Threadstream *s = current_scene_stream;
    if (!mrb || !s || s->error) {
        return;
    }
    ensure_names(mrb);
    Values v;
    v.clear();
    // One pass over the entity's variables; receivers without any are skipped by mruby.
    mrb_iv_foreach(mrb, entity, collect_ivar, &v);
    if (!mrb_nil_p(v[ATTR_source_x3])) {
        return;
    }
    pack_sprite_values(s, mrb, v);
}

void thread_stream_pack_label(Threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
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
    v.v[ATTR_z] = z;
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
    pack_label(s, mrb, v, true);
}

void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash) {
    Threadstream *s = current_scene_stream;
    if (!mrb || !s || s->error) {
        return;
    }
    ensure_names(mrb);
    Values v;
    if (gather_hash(mrb, hash, &v)) {
        pack_label(s, mrb, v, false);
    }
}

void threadstream_pack_label_object(mrb_state *mrb, mrb_value object) { pack_object(mrb, object, KIND_LABEL); }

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

void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash) {
    Threadstream *s = current_scene_stream;
    if (!mrb || !s || s->error) {
        return;
    }
    ensure_names(mrb);
    Values v;
    if (gather_hash(mrb, hash, &v)) {
        pack_line(s, v);
    }
}

void threadstream_pack_line_object(mrb_state *mrb, mrb_value object) { pack_object(mrb, object, KIND_LINE); }

void threadstream_pack_rect(Threadstream *s, int32_t tag, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r,
                            mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum, mrb_value anchor_x,
                            mrb_value anchor_y) {
    if (!s || s->error || !alpha_visible(a)) {
        return;
    }
    if (tag == SCENE_TAG_SOLID) {
        SceneSolid c;
        fill_rect(&c, x, y, w, h, r, g, b, a, blendmode_enum, anchor_x, anchor_y);
        scene_write_Solid(s, &c);
    } else if (tag == SCENE_TAG_BORDER) {
        SceneBorder c;
        fill_rect(&c, x, y, w, h, r, g, b, a, blendmode_enum, anchor_x, anchor_y);
        scene_write_Border(s, &c);
    }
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

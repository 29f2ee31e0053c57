// Packing Ruby values into the current scene stream: the interned attribute
// names, value conversion with defaults, and one native path from any shape
// of primitive to its command.
//
// A primitive of a known kind (solid, sprite, label, line, border) is read
// the same way whatever its shape, so every shape draws the same:
//   - a Hash by its Symbol keys, in one pass and without running Ruby;
//   - an open entity from its attribute Hash;
//   - a strict entity from its instance variables, without running Ruby;
//   - any other object, marked Arrays included, through its reader methods:
//     the readers its kind requires are always called (a missing one raises
//     NoMethodError), the optional ones only when the object answers them,
//     so a missing optional reader reads as nil. Which readers a class
//     answers is looked up once per class during a scene walk;
//   - an object with a draw_override method draws itself through the Draw
//     object instead.
// Each field then gets the one conversion and default of the scene format
// (stream/scene_format.h), and the alpha test decides whether anything is
// written: a primitive whose alpha is false, true, a non-number or a number
// that truncates to 0 packs nothing; nil is opaque.
//
// Every packer writes into current_scene_stream and does nothing when there
// is none or it is in error. A Ruby exception raised while one primitive is
// read (a reader, to_s of a label text, primitive_marker, draw_override)
// rolls the stream back to where that primitive began, so no half-written
// command reaches the renderer.
#ifndef MLK_STREAM_RUBY_PACK_H
#define MLK_STREAM_RUBY_PACK_H

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

#include "stream/texture_atlas.h"
#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// The kinds of primitive the packers know, and what a mixed collection's
// element that declares none of them is.
typedef enum PrimitiveKind {
    PRIMITIVE_NONE = 0,
    PRIMITIVE_SOLID,
    PRIMITIVE_SPRITE,
    PRIMITIVE_LABEL,
    PRIMITIVE_LINE,
    PRIMITIVE_BORDER,
} PrimitiveKind;

// Interns every attribute name for mrb and builds the key tables; again for
// every new interpreter (which forgets the entity classes of the last one).
void threadstream_ruby_init(mrb_state *mrb);
// The Draw object handed to draw_override methods (kept alive by its owner).
void threadstream_ruby_set_draw(mrb_value draw);
// The runtime library's entity classes, read from their table or instance
// variables instead of through readers; null for one the library lacks.
void threadstream_ruby_set_entity_classes(struct RClass *open_entity, struct RClass *strict_entity);
// Starts (begin 1) or ends (0) a scene walk: within one, which readers a class
// answers is remembered; outside, every object is asked afresh.
void threadstream_ruby_walk(int begin);

// The Symbol naming a kind (:solid ...), nil for PRIMITIVE_NONE.
mrb_value threadstream_kind_symbol(mrb_state *mrb, PrimitiveKind kind);
// The kind a Symbol names, PRIMITIVE_NONE for anything else.
PrimitiveKind threadstream_kind_of_symbol(mrb_state *mrb, mrb_value symbol);

// What packing one element came to.
typedef enum PackResult {
    PACK_RAISED = 0,    // Ruby raised: nothing of the element is in the stream
    PACK_DONE = 1,      // packed, drew itself, or had nothing to draw
    PACK_NO_KIND = 2,   // a mixed collection's element names no kind the packers know
} PackResult;

// One element of a collection, as the scene walk meets it. collection_kind is
// the kind a typed collection gives its elements, or PRIMITIVE_NONE for a
// mixed one, whose elements say what they are: a Hash by its
// :primitive_marker, else :label with a :text key, :sprite with :path, :solid
// with :x3, :line with :x2; an open entity by the :primitive_marker of its
// Hash; any other object by its primitive_marker reader. An object with
// draw_override draws itself in any collection. *kind is the kind the element
// was read as (PRIMITIVE_NONE if none was found). Never raises: on
// PACK_RAISED the exception is in *exception and the stream rolled back.
PackResult threadstream_pack_element(mrb_state *mrb, PrimitiveKind collection_kind, mrb_value element,
                                     PrimitiveKind *kind, mrb_value *exception);
// After packing: 1 when the primitive just packed had a value that is not a
// number (nor nil) where a number belongs, with the attribute's name and the
// value; the note is taken (0 until the next such primitive).
int threadstream_take_pack_mistake(const char **attribute, mrb_value *value);
// One primitive packed as the given kind, for Ruby callers: raises what
// threadstream_pack_element would report.
void threadstream_pack_as(mrb_state *mrb, PrimitiveKind kind, mrb_value primitive);

// Value conversions (1 written, 0 when the stream is null, in error or cannot grow).
// Integer -> low 32 bits; Float -> truncated toward zero (NaN 0, saturating); anything else -> 0.
int threadstream_pack_ruby_int(Threadstream *stream, mrb_value value);
// As above, but nil, booleans, Symbols and other non-numbers write the default.
int threadstream_pack_ruby_int_or_default(Threadstream *stream, mrb_value value, int32_t default_value);
// Float -> single precision; Integer -> converted; anything else -> 0.
int threadstream_pack_ruby_float(Threadstream *stream, mrb_value value);
// As above, with the default for non-numbers.
int threadstream_pack_ruby_float_or_default(Threadstream *stream, mrb_value value, float default_value);
// A String's bytes (its length decides, 0 bytes included); anything else packs the absent form.
int threadstream_pack_ruby_string(Threadstream *stream, mrb_value value);
// A 0-terminated text (not null).
int threadstream_pack_c_string(Threadstream *stream, const char *text);
// A String's bytes, or the default text for anything else.
int threadstream_pack_ruby_string_or_default(Threadstream *stream, mrb_value value, const char *default_text);
// 1 when a primitive with this alpha is drawn: nil, and numbers that do not truncate to 0.
int threadstream_ruby_alpha_visible(mrb_value alpha);
// The i32 a value packs as (the conversions above without packing); the default for non-numbers.
int32_t threadstream_ruby_int(mrb_value value, int32_t default_value);
// The f32 a value packs as; the default for non-numbers.
float threadstream_ruby_float(mrb_value value, float default_value);
// The atlas entry for a sprite path (found 0 unless path is a String in the map).
void get_texture_atlas_value(TextureAtlasValue *out, mrb_value path);

// The argument forms the Draw methods use. Arguments not given are nil.

// Sprites (tag 2). atlas may be null; texture_scale picks its tier.
void threadstream_pack_sprite(Threadstream *stream, const TextureAtlasValue *atlas, int32_t texture_scale, mrb_state *mrb,
                              mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path, mrb_value angle,
                              mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x, mrb_value tile_y,
                              mrb_value tile_w, mrb_value tile_h, int flip_horizontally, int flip_vertically,
                              mrb_value angle_anchor_x, mrb_value angle_anchor_y, mrb_value source_x, mrb_value source_y,
                              mrb_value source_w, mrb_value source_h, mrb_value blendmode_enum, mrb_value anchor_x,
                              mrb_value anchor_y);
// Labels (tag 3); z is accepted for the Draw methods' sake and not carried.
// A text that is not a String is converted (to_s for objects other than nil,
// numbers, Symbols and booleans, which may raise before anything is written).
void thread_stream_pack_label(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
                              mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                              mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                              mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y);
// Lines (tag 4). With y2 nil the end point is (x + w, y + h).
void threadstream_pack_line(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                            mrb_value blendmode_enum);
// Solids (tag 1) and borders (tag 5).
void threadstream_pack_rect(Threadstream *stream, int32_t tag, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum,
                            mrb_value anchor_x, mrb_value anchor_y);
// A screenshot command (tag 6): the path's bytes, x, y, w, h as f32, then tolerance, r, g, b, a as i32.
void threadstream_pack_screenshot(Threadstream *stream, const char *path, size_t path_length, mrb_value x, mrb_value y,
                                  mrb_value w, mrb_value h, mrb_value tolerance, mrb_value r, mrb_value g, mrb_value b,
                                  mrb_value a);
// A pixel-array command (tag 14) from width x height Integers (0xAABBGGRR); nothing for an
// empty name, a non-positive size or fewer elements than pixels. 0 when nothing was packed.
int threadstream_pack_pixel_array(Threadstream *stream, const char *name, size_t name_length, mrb_int width,
                                  mrb_int height, const mrb_value *pixels, mrb_int count);

// The single shapes, each packed as threadstream_pack_as would pack it; the
// Hash and strict-entity forms never run Ruby except to_s of a label text
// that is an arbitrary object. The object forms raise what a reader raised.
void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object);
void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity);
void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_label_object(mrb_state *mrb, mrb_value object);
void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_line_object(mrb_state *mrb, mrb_value object);

// The six values that place a rectangle; nil where the primitive has none.
typedef struct RubyRect {
    mrb_value x, y, w, h, anchor_x, anchor_y;
} RubyRect;

// Reads a rectangle by the rules the packers read a solid by, so a rectangle
// is where it is drawn: a Hash by its Symbol keys and an open entity from its
// table (no Ruby runs), a strict entity from its instance variables, an Array
// by position (a marked one as its kind lays it out, an unmarked one as a
// solid), any other object through its readers: x, y, w and h always (a
// missing one raises NoMethodError), anchor_x and anchor_y only when it
// answers them. Arrays' markers and objects' readers run Ruby and may raise,
// so this is for native methods called from Ruby; what readers return is
// kept alive in the GC arena.
void threadstream_read_rect(mrb_state *mrb, mrb_value object, RubyRect *out);

// The text a label shows for a value that is not a String, without calling Ruby: nil "",
// Integers, Floats (as Float#to_s), Symbols, true and false. 0 for any other value.
int threadstream_ruby_plain_text(mrb_state *mrb, mrb_value value, char *buffer, size_t size, const char **text,
                                 size_t *length);

#ifdef __cplusplus
}
#endif

#endif

// Packing Ruby values into the current scene stream: the interned attribute
// names, value conversion with defaults, and the sprite, label and line
// packers for Hashes, plain objects and strict entities.
//
// Every packer writes into current_scene_stream and does nothing when there
// is none or it is in error. The Hash and strict-entity forms never call Ruby
// and never raise: they read the receiver's table in one pass, and a receiver
// or value of the wrong type becomes a default. The object forms call reader
// methods; a Ruby exception raised while one command is being packed (a
// reader or draw_override that raises) rolls the stream back to where that
// command began and is raised again, so no half-written command reaches the
// renderer. Call them from Ruby code or under protection.
//
// Command layouts and defaults come from stream/scene_format.h.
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

// Interns every attribute name for mrb and builds the key tables; again for every new interpreter.
void threadstream_ruby_init(mrb_state *mrb);
// The Draw object handed to draw_override methods (kept alive by its owner).
void threadstream_ruby_set_draw(mrb_value draw);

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

// Sprites (tag 2). atlas may be null; texture_scale picks its tier.
void threadstream_pack_sprite(Threadstream *stream, const TextureAtlasValue *atlas, int32_t texture_scale, mrb_state *mrb,
                              mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path, mrb_value angle,
                              mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x, mrb_value tile_y,
                              mrb_value tile_w, mrb_value tile_h, int flip_horizontally, int flip_vertically,
                              mrb_value angle_anchor_x, mrb_value angle_anchor_y, mrb_value source_x, mrb_value source_y,
                              mrb_value source_w, mrb_value source_h, mrb_value blendmode_enum, mrb_value anchor_x,
                              mrb_value anchor_y);
// A sprite Hash read by Symbol key; never calls Ruby, never raises.
void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash);
// A sprite read through reader methods (or drawn by its draw_override); may raise.
void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object);
// A sprite read from instance variables; never calls Ruby, never raises.
void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity);

// Labels (tag 3). A text that is not a String is converted (to_s for objects other than
// nil, numbers, Symbols and booleans, which may raise before anything is written).
void thread_stream_pack_label(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
                              mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                              mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                              mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y);
// A label Hash read by Symbol key; never calls Ruby (other objects as text write ""), never raises.
void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash);
// A label read through reader methods (or drawn by its draw_override); may raise.
void threadstream_pack_label_object(mrb_state *mrb, mrb_value object);

// Lines (tag 4). With y2 nil the end point is (x + w, y + h).
void threadstream_pack_line(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                            mrb_value blendmode_enum);
// A line Hash read by Symbol key; never calls Ruby, never raises.
void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash);
// A line read through reader methods (or drawn by its draw_override); may raise.
void threadstream_pack_line_object(mrb_state *mrb, mrb_value object);

// Solids (tag 1) and borders (tag 5), after the visibility test on a.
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

// The text a label shows for a value that is not a String, without calling Ruby: nil "",
// Integers, Floats (as Float#to_s), Symbols, true and false. 0 for any other value.
int threadstream_ruby_plain_text(mrb_state *mrb, mrb_value value, char *buffer, size_t size, const char **text,
                                 size_t *length);

#ifdef __cplusplus
}
#endif

#endif

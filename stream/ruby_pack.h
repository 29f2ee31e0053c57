// Packing Ruby values into the current scene stream: the interned attribute
// names, value conversion with defaults, and the sprite, label and line
// packers for Hashes, plain objects and strict entities.
//
// Every packer writes into current_scene_stream and does nothing when there
// is none or it is in error. A Ruby exception raised while one command is
// being packed (a reader method that raises) rolls the stream back to where
// that command began, so no half-written command reaches the renderer.
#ifndef MLK_STREAM_RUBY_PACK_H
#define MLK_STREAM_RUBY_PACK_H

#include <mruby.h>
#include <stdint.h>

#include "host/texture_atlas.h"
#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EngineContext;

// Interns every attribute name and records the Draw object; once, before the first tick.
void threadstream_ruby_init(struct EngineContext *ctx);

// Value conversions (1 written, 0 when the stream is null, in error or cannot grow).
// Integer -> low 32 bits; Float -> truncated toward zero; anything else -> 0.
int threadstream_pack_ruby_int(Threadstream *stream, mrb_value value);
// As above, but nil, booleans, Symbols and other non-numbers write the default.
int threadstream_pack_ruby_int_or_default(Threadstream *stream, mrb_value value, int32_t default_value);
// Float -> single precision; Integer -> converted; anything else -> 0.
int threadstream_pack_ruby_float(Threadstream *stream, mrb_value value);
int threadstream_pack_ruby_float_or_default(Threadstream *stream, mrb_value value, float default_value);
// A String's bytes (its length decides); anything else packs the absent form.
int threadstream_pack_ruby_string(Threadstream *stream, mrb_value value);
// A 0-terminated text (not null).
int threadstream_pack_c_string(Threadstream *stream, const char *text);
// A String's bytes, or the default text.
int threadstream_pack_ruby_string_or_default(Threadstream *stream, mrb_value value, const char *default_text);
// 1 when a primitive with this alpha is drawn: nil and non-zero numbers are visible.
int threadstream_ruby_alpha_visible(mrb_value alpha);
// The atlas entry for a sprite path (found 0 unless path is a String in the map).
void get_texture_atlas_value(TextureAtlasValue *out, mrb_value path);

// Sprites (tag 2).
void threadstream_pack_sprite(Threadstream *stream, const TextureAtlasValue *atlas, int32_t texture_scale, mrb_state *mrb,
                              mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path, mrb_value angle,
                              mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x, mrb_value tile_y,
                              mrb_value tile_w, mrb_value tile_h, int flip_horizontally, int flip_vertically,
                              mrb_value angle_anchor_x, mrb_value angle_anchor_y, mrb_value source_x, mrb_value source_y,
                              mrb_value source_w, mrb_value source_h, mrb_value blendmode_enum, mrb_value anchor_x,
                              mrb_value anchor_y);
void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object);
void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity);

// Labels (tag 3).
void thread_stream_pack_label(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
                              mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                              mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                              mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y);
void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_label_object(mrb_state *mrb, mrb_value object);

// Lines (tag 4).
void threadstream_pack_line(Threadstream *stream, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                            mrb_value blendmode_enum);
void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_line_object(mrb_state *mrb, mrb_value object);

#ifdef __cplusplus
}
#endif

#endif

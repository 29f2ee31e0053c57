/*
 * Defines the FFI::Draw class, the Ruby methods a game calls while building a frame. Each method
 * reads a fixed number of arguments with mrb_get_args into locals or an argument struct whose
 * untaken fields stay nil, so one packer per primitive serves every variant of it. Primitives go
 * through the threadstream packers into current_scene_stream; cursor, window and resource commands
 * are written as scene records through scene_write_*, and the two simulate methods push SDL events
 * instead. set_grid is the one method that also updates scene_view. ffi_draw_define registers
 * everything listed in kDrawMethods.
 */
#include "stream/draw_class.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>

#include "stream/queue.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"
#include "util/convert.h"

// FFI::Draw. Each method parses its arguments first (the parser raises on a
// wrong count or type, before anything is packed), then hands them to one
// packing function. Outside a tick there is no scene stream and the packers
// do nothing; every method returns nil.

namespace {

inline mrb_value nil() { return mrb_nil_value(); }

// Keeps the low 32 bits of the Ruby integer: 4294967301 (2^32 + 5) becomes 5, and -1 stays -1.
inline int32_t low32(mrb_int v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// A str field from bytes taken with the "s" format (not necessarily terminated).
SceneStr bytes_str(const char *bytes, mrb_int length) {
    SceneStr s;
    s.bytes = bytes;
    s.length = static_cast<uint32_t>(length);
    // A length at or above THREADSTREAM_ABSENT cannot be told apart from the absent marker, so
    // such a string is packed as absent. A null pointer keeps the length it came with; set_cursor
    // passes 0 for nil.
    if (bytes && static_cast<uint64_t>(length) >= THREADSTREAM_ABSENT) {
        s.bytes = nullptr;  // cannot be carried; packed as absent
        s.length = 0;
    }
    return s;
}

// The arguments of the draw_sprite family, in their order; later ones are nil when not taken.
struct SpriteArgs {
    // Every value starts as nil and both flips as false, so the packer receives nil for each
    // argument a shorter variant does not parse.
    mrb_value x = nil(), y = nil(), w = nil(), h = nil(), path = nil(), angle = nil(), a = nil(), r = nil(),
              g = nil(), b = nil(), tile_x = nil(), tile_y = nil(), tile_w = nil(), tile_h = nil();
    mrb_bool flip_horizontally = FALSE, flip_vertically = FALSE;
    mrb_value angle_anchor_x = nil(), angle_anchor_y = nil(), source_x = nil(), source_y = nil(), source_w = nil(),
              source_h = nil(), blendmode_enum = nil(), anchor_x = nil(), anchor_y = nil();
};

mrb_value pack_sprite(mrb_state *mrb, const SpriteArgs &a) {
    TextureAtlasValue atlas;
    // The atlas is looked up by path; the packer gets it only when found, together with the
    // texture tier from scene_view.
    get_texture_atlas_value(&atlas, a.path);
    threadstream_pack_sprite(current_scene_stream, atlas.found ? &atlas : nullptr, scene_view.texture_scale, mrb, a.x, a.y, a.w, a.h, a.path,
                             a.angle, a.a, a.r, a.g, a.b, a.tile_x, a.tile_y, a.tile_w, a.tile_h, a.flip_horizontally,
                             a.flip_vertically, a.angle_anchor_x, a.angle_anchor_y, a.source_x, a.source_y, a.source_w,
                             a.source_h, a.blendmode_enum, a.anchor_x, a.anchor_y);
    return nil();
}

// The arguments of the draw_label family.
struct LabelArgs {
    mrb_value x = nil(), y = nil(), text = nil(), size_enum = nil(), alignment_enum = nil(), r = nil(), g = nil(),
              b = nil(), a = nil(), font = nil(), vertical_alignment_enum = nil(), blendmode_enum = nil(),
              size_px = nil(), anchor_x = nil(), anchor_y = nil();
};

mrb_value pack_label(mrb_state *mrb, const LabelArgs &a) {
    // The nil in the slot after y fills a parameter that no label variant reads from Ruby.
    thread_stream_pack_label(current_scene_stream, mrb, a.x, a.y, nil(), a.text, a.font, a.size_enum, a.alignment_enum,
                             a.r, a.g, a.b, a.a, a.vertical_alignment_enum, a.blendmode_enum, a.size_px, a.anchor_x,
                             a.anchor_y);
    return nil();
}

// x, y, w, h, r, g, b, a, then the optional blend mode and anchors.
struct RectArgs {
    mrb_value x = nil(), y = nil(), w = nil(), h = nil(), r = nil(), g = nil(), b = nil(), a = nil(),
              blendmode_enum = nil(), anchor_x = nil(), anchor_y = nil();
};

// The tag alone decides whether the rectangle packs as a solid or a border; both kinds share the
// three parsers below.
mrb_value pack_rect(int32_t tag, const RectArgs &a) {
    threadstream_pack_rect(current_scene_stream, tag, a.x, a.y, a.w, a.h, a.r, a.g, a.b, a.a, a.blendmode_enum,
                           a.anchor_x, a.anchor_y);
    return nil();
}

// The 8-argument form: position, size and colour; blend mode and anchors stay nil.
mrb_value rect_1(mrb_state *mrb, int32_t tag) {
    RectArgs a;
    mrb_get_args(mrb, "oooooooo", &a.x, &a.y, &a.w, &a.h, &a.r, &a.g, &a.b, &a.a);
    return pack_rect(tag, a);
}

// The 9-argument form adds the blend mode.
mrb_value rect_2(mrb_state *mrb, int32_t tag) {
    RectArgs a;
    mrb_get_args(mrb, "ooooooooo", &a.x, &a.y, &a.w, &a.h, &a.r, &a.g, &a.b, &a.a, &a.blendmode_enum);
    return pack_rect(tag, a);
}

// The 11-argument form adds the blend mode and both anchors.
mrb_value rect_3(mrb_state *mrb, int32_t tag) {
    RectArgs a;
    mrb_get_args(mrb, "ooooooooooo", &a.x, &a.y, &a.w, &a.h, &a.r, &a.g, &a.b, &a.a, &a.blendmode_enum, &a.anchor_x,
                 &a.anchor_y);
    return pack_rect(tag, a);
}

mrb_value pack_line(mrb_state *mrb, mrb_value x, mrb_value y, mrb_value x2, mrb_value y2, mrb_value r, mrb_value g,
                    mrb_value b, mrb_value a, mrb_value blendmode_enum) {
    // The two nils fill the slots after x and y that the line methods never take from Ruby.
    threadstream_pack_line(current_scene_stream, mrb, x, y, nil(), nil(), x2, y2, r, g, b, a, blendmode_enum);
    return nil();
}

// --- the methods, in registration order ------------------------------------------

mrb_value draw_triangle(mrb_state *mrb, mrb_value) {
    // The arguments are still read, so a wrong count raises as it does for every other method.
    mrb_value v[18];
    mrb_get_args(mrb, "oooooooooooooooooo", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                 &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17]);
    return nil();  // triangles are not drawn
}

mrb_value draw_solid(mrb_state *mrb, mrb_value) { return rect_1(mrb, SCENE_TAG_SOLID); }
mrb_value draw_solid_2(mrb_state *mrb, mrb_value) { return rect_2(mrb, SCENE_TAG_SOLID); }
mrb_value draw_solid_3(mrb_state *mrb, mrb_value) { return rect_3(mrb, SCENE_TAG_SOLID); }

mrb_value draw_sprite(mrb_state *mrb, mrb_value) {
    SpriteArgs a;
    // "S" demands a String path; nil or any other object raises before anything is packed.
    mrb_get_args(mrb, "ooooS", &a.x, &a.y, &a.w, &a.h, &a.path);
    return pack_sprite(mrb, a);
}

mrb_value draw_sprite_2(mrb_state *mrb, mrb_value) {
    SpriteArgs a;
    mrb_get_args(mrb, "ooooSoo", &a.x, &a.y, &a.w, &a.h, &a.path, &a.angle, &a.a);
    return pack_sprite(mrb, a);
}

// x y w h path angle a r g b tile_x tile_y tile_w tile_h flips angle anchors source rectangle
#define MLK_SPRITE_3_FORMAT "oooo" "S" "ooooo" "oooo" "bb" "oo" "oooo"
// The pointers must follow MLK_SPRITE_3_FORMAT one for one; the two "b" letters write mrb_bool
// into the flip fields.
#define MLK_SPRITE_3_ARGS(a)                                                                                         \
    &a.x, &a.y, &a.w, &a.h, &a.path, &a.angle, &a.a, &a.r, &a.g, &a.b, &a.tile_x, &a.tile_y, &a.tile_w, &a.tile_h, \
        &a.flip_horizontally, &a.flip_vertically, &a.angle_anchor_x, &a.angle_anchor_y, &a.source_x, &a.source_y,  \
        &a.source_w, &a.source_h

mrb_value draw_sprite_3(mrb_state *mrb, mrb_value) {
    SpriteArgs a;
    mrb_get_args(mrb, MLK_SPRITE_3_FORMAT, MLK_SPRITE_3_ARGS(a));
    return pack_sprite(mrb, a);
}

mrb_value draw_sprite_4(mrb_state *mrb, mrb_value) {
    SpriteArgs a;
    // String literal concatenation appends one "o" to the 22-letter format, for the blend mode.
    mrb_get_args(mrb, MLK_SPRITE_3_FORMAT "o", MLK_SPRITE_3_ARGS(a), &a.blendmode_enum);
    return pack_sprite(mrb, a);
}

mrb_value draw_sprite_5(mrb_state *mrb, mrb_value) {
    SpriteArgs a;
    // Three more letters: blend mode, then the two anchors.
    mrb_get_args(mrb, MLK_SPRITE_3_FORMAT "ooo", MLK_SPRITE_3_ARGS(a), &a.blendmode_enum, &a.anchor_x, &a.anchor_y);
    return pack_sprite(mrb, a);
}

// One primitive of the given kind, read as the scene walk reads it: the
// runtime's own draw methods come here, so every route packs alike.
mrb_value draw_primitive_as(mrb_state *mrb, mrb_value) {
    mrb_value kind, primitive;
    mrb_get_args(mrb, "oo", &kind, &primitive);
    // The kind is read as any object; only a symbol threadstream_kind_of_symbol recognises yields
    // a kind.
    const PrimitiveKind k = threadstream_kind_of_symbol(mrb, kind);
    if (k == PRIMITIVE_NONE) {
        // mrb_raise does not return, so an unknown kind never reaches the packer.
        mrb_raise(mrb, E_ARGUMENT_ERROR, "the kind must be :solid, :sprite, :label, :line or :border");
    }
    threadstream_pack_as(mrb, k, primitive);
    return nil();
}

mrb_value draw_sprite_hash(mrb_state *mrb, mrb_value) {
    mrb_value hash;
    // "H" demands a Hash; anything else raises.
    mrb_get_args(mrb, "H", &hash);
    threadstream_pack_sprite_hash(mrb, hash);
    return nil();
}

// The text must be a String, while the font, read with "S!", may be nil.
#define MLK_LABEL_FORMAT "ooSooooooS!"
// The pointers follow the ten letters of MLK_LABEL_FORMAT in order.
#define MLK_LABEL_ARGS(a) &a.x, &a.y, &a.text, &a.size_enum, &a.alignment_enum, &a.r, &a.g, &a.b, &a.a, &a.font

mrb_value draw_label(mrb_state *mrb, mrb_value) {
    LabelArgs a;
    mrb_get_args(mrb, MLK_LABEL_FORMAT, MLK_LABEL_ARGS(a));
    return pack_label(mrb, a);
}

mrb_value draw_label_2(mrb_state *mrb, mrb_value) {
    LabelArgs a;
    mrb_get_args(mrb, MLK_LABEL_FORMAT "o", MLK_LABEL_ARGS(a), &a.vertical_alignment_enum);
    return pack_label(mrb, a);
}

mrb_value draw_label_3(mrb_state *mrb, mrb_value) {
    LabelArgs a;
    mrb_get_args(mrb, MLK_LABEL_FORMAT "oo", MLK_LABEL_ARGS(a), &a.vertical_alignment_enum, &a.blendmode_enum);
    return pack_label(mrb, a);
}

mrb_value draw_label_4(mrb_state *mrb, mrb_value) {
    LabelArgs a;
    mrb_get_args(mrb, MLK_LABEL_FORMAT "ooo", MLK_LABEL_ARGS(a), &a.vertical_alignment_enum, &a.blendmode_enum,
                 &a.size_px);
    return pack_label(mrb, a);
}

mrb_value draw_label_5(mrb_state *mrb, mrb_value) {
    LabelArgs a;
    mrb_get_args(mrb, MLK_LABEL_FORMAT "ooooo", MLK_LABEL_ARGS(a), &a.vertical_alignment_enum, &a.blendmode_enum,
                 &a.size_px, &a.anchor_x, &a.anchor_y);
    return pack_label(mrb, a);
}

mrb_value draw_line(mrb_state *mrb, mrb_value) {
    mrb_value x, y, x2, y2, r, g, b, a;
    mrb_get_args(mrb, "oooooooo", &x, &y, &x2, &y2, &r, &g, &b, &a);
    // draw_line takes no blend mode from Ruby, so nil is passed.
    return pack_line(mrb, x, y, x2, y2, r, g, b, a, nil());
}

mrb_value draw_line_2(mrb_state *mrb, mrb_value) {
    mrb_value x, y, x2, y2, r, g, b, a, blendmode_enum;
    mrb_get_args(mrb, "ooooooooo", &x, &y, &x2, &y2, &r, &g, &b, &a, &blendmode_enum);
    return pack_line(mrb, x, y, x2, y2, r, g, b, a, blendmode_enum);
}

mrb_value draw_border(mrb_state *mrb, mrb_value) { return rect_1(mrb, SCENE_TAG_BORDER); }
mrb_value draw_border_2(mrb_state *mrb, mrb_value) { return rect_2(mrb, SCENE_TAG_BORDER); }
mrb_value draw_border_3(mrb_state *mrb, mrb_value) { return rect_3(mrb, SCENE_TAG_BORDER); }

// The sprite-shaped arguments after a, r, g, b are taken and ignored.
mrb_value draw_screenshot(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_int path_len = 0;
    mrb_value x, y, w, h, angle, a, r, g, b, ignored[10];
    mrb_bool flip_h, flip_v;
    // The path arrives as bytes and a length, not a terminated string, and is passed on with that
    // length.
    mrb_get_args(mrb, "s" "oooo" "ooooo" "oooo" "bb" "oo" "oooo", &path, &path_len, &x, &y, &w, &h, &angle, &a, &r, &g,
                 &b, &ignored[0], &ignored[1], &ignored[2], &ignored[3], &flip_h, &flip_v, &ignored[4], &ignored[5],
                 &ignored[6], &ignored[7], &ignored[8], &ignored[9]);
    // Ruby passes a before r, g, b; the packer takes r, g, b first and a last.
    threadstream_pack_screenshot(current_scene_stream, path, static_cast<size_t>(path_len), x, y, w, h, angle, r, g, b,
                                 a);
    return nil();
}

mrb_value set_grid(mrb_state *mrb, mrb_value) {
    mrb_float origin_x, origin_y;
    mrb_int y_direction;
    // The origin is read as floats and the direction as an integer.
    mrb_get_args(mrb, "ffi", &origin_x, &origin_y, &y_direction);
    SceneSetGrid c;
    c.origin_x = static_cast<float>(origin_x);
    c.origin_y = static_cast<float>(origin_y);
    c.y_direction = low32(y_direction);
    // scene_view changes only when the record was actually written.
    if (scene_write_SetGrid(current_scene_stream, &c)) {
        // The simulation thread keeps the grid it asked for instead of reading
        // the renderer's copy; the renderer truncates the origin the same way.
        scene_view.grid_set = 1;
        scene_view.grid_origin_x = mlk_f2i(c.origin_x);
        scene_view.grid_origin_y = mlk_f2i(c.origin_y);
        // Counts each successful set_grid.
        scene_view.grid_changes += 1;
    }
    return nil();
}

mrb_value unload_sprite(mrb_state *mrb, mrb_value) {
    const char *path;
    mrb_int len;
    mrb_get_args(mrb, "s", &path, &len);
    SceneUnloadSprite c;
    // The path travels with its length, so it needs no terminator.
    c.path = bytes_str(path, len);
    scene_write_UnloadSprite(current_scene_stream, &c);
    return nil();
}

mrb_value set_cursor(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_int len = 0, hot_x, hot_y;
    // "s!" accepts nil: the path stays null and the length 0, which bytes_str passes on as absent.
    mrb_get_args(mrb, "s!ii", &path, &len, &hot_x, &hot_y);
    SceneSetCursor c;
    c.path = bytes_str(path, len);  // nil: absent, the default cursor
    // Each hot spot keeps only its low 32 bits.
    c.hot_x = low32(hot_x);
    c.hot_y = low32(hot_y);
    scene_write_SetCursor(current_scene_stream, &c);
    return nil();
}

mrb_value set_system_cursor(mrb_state *mrb, mrb_value) {
    const char *name;
    mrb_int len;
    mrb_get_args(mrb, "s", &name, &len);
    SceneSystemCursor c;
    c.name = bytes_str(name, len);
    scene_write_SystemCursor(current_scene_stream, &c);
    return nil();
}

mrb_value toggle_cursor(mrb_state *mrb, mrb_value) {
    mrb_bool show;
    mrb_get_args(mrb, "b", &show);
    SceneShowCursor c;
    // Turns the Ruby truth value into 0 or 1 for the record.
    c.show = show ? 1 : 0;
    scene_write_ShowCursor(current_scene_stream, &c);
    return nil();
}

mrb_value set_mouse_grab(mrb_state *mrb, mrb_value) {
    mrb_int mode;
    mrb_get_args(mrb, "i", &mode);
    SceneMouseGrab c;
    // The mode keeps only its low 32 bits.
    c.mode = low32(mode);
    scene_write_MouseGrab(current_scene_stream, &c);
    return nil();
}

mrb_value toggle_fullscreen(mrb_state *mrb, mrb_value) {
    mrb_bool on;
    mrb_get_args(mrb, "b", &on);
    SceneFullscreen c;
    c.on = on ? 1 : 0;
    scene_write_Fullscreen(current_scene_stream, &c);
    return nil();
}

mrb_value set_window_scale(mrb_state *mrb, mrb_value) {
    mrb_value scale;
    mrb_get_args(mrb, "o", &scale);
    SceneWindowScale c;
    // The record's defaults are filled first so a non-numeric argument leaves the default scale.
    scene_default_WindowScale(&c);
    c.scale = threadstream_ruby_float(scale, c.scale);  // nil, booleans, others: the default 1.0
    scene_write_WindowScale(current_scene_stream, &c);
    return nil();
}

mrb_value upload_pixel_array(mrb_state *mrb, mrb_value) {
    const char *name;
    mrb_int name_len, width, height, count;
    const mrb_value *pixels;
    // "a" yields a pointer to the array's elements and their count; width, height and count reach
    // the packer as mrb_int, unnarrowed.
    mrb_get_args(mrb, "siia", &name, &name_len, &width, &height, &pixels, &count);
    threadstream_pack_pixel_array(current_scene_stream, name, static_cast<size_t>(name_len), width, height, pixels,
                                  count);
    return nil();
}

mrb_value openurl(mrb_state *mrb, mrb_value) {
    const char *url;
    mrb_int len;
    mrb_get_args(mrb, "s", &url, &len);
    SceneOpenUrl c;
    c.url = bytes_str(url, len);
    scene_write_OpenUrl(current_scene_stream, &c);
    return nil();
}

// The render thread reacts to these as it would to a real loss of targets or device.
mrb_value push_render_event(mrb_state *mrb, Uint32 type) {
    // An empty format makes the method raise if any argument is passed.
    mrb_get_args(mrb, "");
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    // The result is not checked; the event is queued for whichever thread polls SDL events.
    SDL_PushEvent(&e);
    return nil();
}

mrb_value simulate_render_targets_reset(mrb_state *mrb, mrb_value) {
    return push_render_event(mrb, SDL_RENDER_TARGETS_RESET);
}

mrb_value simulate_render_device_reset(mrb_state *mrb, mrb_value) {
    return push_render_event(mrb, SDL_RENDER_DEVICE_RESET);
}

// One registration: the Ruby name, the C function and its required argument count.
struct DrawMethod {
    const char *name;
    mrb_func_t fn;
    mrb_aspec aspec;
};

// Each required count equals the number of values its method's mrb_get_args format takes, for
// example 22 for draw_screenshot.
const DrawMethod kDrawMethods[] = {
    {"draw_triangle", draw_triangle, MRB_ARGS_REQ(18)},
    {"draw_solid", draw_solid, MRB_ARGS_REQ(8)},
    {"draw_solid_2", draw_solid_2, MRB_ARGS_REQ(9)},
    {"draw_solid_3", draw_solid_3, MRB_ARGS_REQ(11)},
    {"draw_sprite", draw_sprite, MRB_ARGS_REQ(5)},
    {"draw_sprite_2", draw_sprite_2, MRB_ARGS_REQ(7)},
    {"draw_sprite_3", draw_sprite_3, MRB_ARGS_REQ(22)},
    {"draw_sprite_4", draw_sprite_4, MRB_ARGS_REQ(23)},
    {"draw_sprite_5", draw_sprite_5, MRB_ARGS_REQ(25)},
    {"draw_sprite_hash", draw_sprite_hash, MRB_ARGS_REQ(1)},
    {"draw_primitive_as", draw_primitive_as, MRB_ARGS_REQ(2)},
    {"draw_label", draw_label, MRB_ARGS_REQ(10)},
    {"draw_label_2", draw_label_2, MRB_ARGS_REQ(11)},
    {"draw_label_3", draw_label_3, MRB_ARGS_REQ(12)},
    {"draw_label_4", draw_label_4, MRB_ARGS_REQ(13)},
    {"draw_label_5", draw_label_5, MRB_ARGS_REQ(15)},
    {"draw_line", draw_line, MRB_ARGS_REQ(8)},
    {"draw_line_2", draw_line_2, MRB_ARGS_REQ(9)},
    {"draw_border", draw_border, MRB_ARGS_REQ(8)},
    {"draw_border_2", draw_border_2, MRB_ARGS_REQ(9)},
    {"draw_border_3", draw_border_3, MRB_ARGS_REQ(11)},
    {"draw_screenshot", draw_screenshot, MRB_ARGS_REQ(22)},
    {"set_grid", set_grid, MRB_ARGS_REQ(3)},
    {"unload_sprite", unload_sprite, MRB_ARGS_REQ(1)},
    {"set_cursor", set_cursor, MRB_ARGS_REQ(3)},
    {"set_system_cursor", set_system_cursor, MRB_ARGS_REQ(1)},
    {"toggle_cursor", toggle_cursor, MRB_ARGS_REQ(1)},
    {"set_mouse_grab", set_mouse_grab, MRB_ARGS_REQ(1)},
    {"toggle_fullscreen", toggle_fullscreen, MRB_ARGS_REQ(1)},
    {"set_window_scale", set_window_scale, MRB_ARGS_REQ(1)},
    {"upload_pixel_array", upload_pixel_array, MRB_ARGS_REQ(4)},
    {"openurl", openurl, MRB_ARGS_REQ(1)},
    {"simulate_render_targets_reset", simulate_render_targets_reset, MRB_ARGS_NONE()},
    {"simulate_render_device_reset", simulate_render_device_reset, MRB_ARGS_NONE()},
};

}  // namespace

extern "C" {

// mrb_define_module returns FFI if it already exists; Draw is defined under it with Object as
// superclass, and each table entry becomes an instance method.
RClass *ffi_draw_define(mrb_state *mrb) {
    RClass *ffi = mrb_define_module(mrb, "FFI");
    RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    for (const DrawMethod &m : kDrawMethods) {
        mrb_define_method(mrb, draw, m.name, m.fn, m.aspec);
    }
    return draw;
}

}  // extern "C"

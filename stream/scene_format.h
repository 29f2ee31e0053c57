// The scene stream format: the one definition of every render command's tag,
// fields, field order and defaults, shared by every writer (the packers and
// draw entry points on the simulation thread), the one reader (scene
// execution on the render thread), the text tools and the tests.
//
// A scene is a Threadstream: two header words (i32 scene time, i32 1), then
// top-level commands. Each command is an i32 tag followed by its fields in the
// order listed here. Field types: I32 (32-bit int), F32 (32-bit float), STR
// (length-prefixed bytes; the length 0xFFFFFFFF alone means absent). There is
// no per-command length and no version: producer and reader are one build.
#ifndef MLK_STREAM_SCENE_FORMAT_H
#define MLK_STREAM_SCENE_FORMAT_H

#include <stdint.h>

#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SceneTag {
    SCENE_TAG_NOOP = 0,
    SCENE_TAG_SOLID = 1,          // inside a pass
    SCENE_TAG_SPRITE = 2,         // inside a pass
    SCENE_TAG_LABEL = 3,          // inside a pass
    SCENE_TAG_LINE = 4,           // inside a pass
    SCENE_TAG_BORDER = 5,         // inside a pass
    SCENE_TAG_SCREENSHOT = 6,
    SCENE_TAG_SET_GRID = 7,
    SCENE_TAG_PASSES = 8,
    SCENE_TAG_END_PASS = 9,       // inside a pass
    SCENE_TAG_UNLOAD_SPRITE = 10,
    SCENE_TAG_SHOW_CURSOR = 11,
    SCENE_TAG_FULLSCREEN = 12,
    SCENE_TAG_WINDOW_SCALE = 13,
    SCENE_TAG_PIXEL_ARRAY = 14,
    SCENE_TAG_OPEN_URL = 15,
    SCENE_TAG_SET_CURSOR = 16,
    SCENE_TAG_SYSTEM_CURSOR = 17,
    SCENE_TAG_MOUSE_GRAB = 19,
} SceneTag;

// Blend mode field values (anything else draws as blend).
typedef enum SceneBlend {
    SCENE_BLEND_NONE = 0,
    SCENE_BLEND_BLEND = 1,
    SCENE_BLEND_ADD = 2,
    SCENE_BLEND_MOD = 3,
    SCENE_BLEND_MUL = 4,
} SceneBlend;

// A string field as read from a stream: bytes (0-terminated) and length; null when absent.
typedef struct SceneStr {
    const char *bytes;
    uint32_t length;
} SceneStr;

// Field lists: F(TYPE, name, default). The default is what a writer puts in
// the stream when the value is not given; STR defaults are texts or NULL.
// The assembler and the dumper name fields by these names.

#define SCENE_SCREENSHOT_FIELDS(F) \
    F(STR, path, NULL) \
    F(F32, x, 0) F(F32, y, 0) F(F32, w, 0) F(F32, h, 0) \
    F(I32, tolerance, 0) F(I32, r, 0) F(I32, g, 0) F(I32, b, 0) F(I32, a, 255)

#define SCENE_SET_GRID_FIELDS(F) \
    F(F32, origin_x, 0) F(F32, origin_y, 0) F(I32, y_direction, 1)

#define SCENE_PASSES_FIELDS(F) \
    F(I32, pass_count, 0) F(I32, take_screenshot, 0)

#define SCENE_UNLOAD_SPRITE_FIELDS(F) F(STR, path, NULL)
#define SCENE_SHOW_CURSOR_FIELDS(F) F(I32, show, 1)
#define SCENE_FULLSCREEN_FIELDS(F) F(I32, on, 0)
#define SCENE_WINDOW_SCALE_FIELDS(F) F(F32, scale, 1)
#define SCENE_PIXEL_ARRAY_FIELDS(F) \
    F(STR, name, NULL) F(I32, width, 0) F(I32, height, 0) F(STR, pixels, NULL)
#define SCENE_OPEN_URL_FIELDS(F) F(STR, url, NULL)
#define SCENE_SET_CURSOR_FIELDS(F) F(STR, path, NULL) F(I32, hot_x, 0) F(I32, hot_y, 0)
#define SCENE_SYSTEM_CURSOR_FIELDS(F) F(STR, name, "arrow")
#define SCENE_MOUSE_GRAB_FIELDS(F) F(I32, mode, 0)

// The header of one pass inside a passes block; its primitives follow, then tag 9.
#define SCENE_PASS_FIELDS(F) \
    F(I32, r, 0) F(I32, g, 0) F(I32, b, 0) F(I32, a, 0) \
    F(STR, target, NULL) \
    F(I32, width, 0) F(I32, height, 0) \
    F(I32, transient, 0) F(I32, clear_before_render, 0)

#define SCENE_SOLID_FIELDS(F) \
    F(F32, x, 0) F(F32, y, 0) F(F32, z, 0) F(F32, w, 0) F(F32, h, 0) \
    F(I32, r, 0) F(I32, g, 0) F(I32, b, 0) F(I32, a, 255) \
    F(I32, blendmode_enum, 1) F(F32, anchor_x, 0) F(F32, anchor_y, 0)

#define SCENE_BORDER_FIELDS(F) SCENE_SOLID_FIELDS(F)

#define SCENE_SPRITE_FIELDS(F) \
    F(STR, path, "pixel") \
    F(F32, x, 0) F(F32, y, 0) F(F32, z, 0) F(F32, w, 0) F(F32, h, 0) \
    F(F32, angle_x, 0) F(F32, angle_y, 0) F(F32, angle, 0) \
    F(I32, r, 255) F(I32, g, 255) F(I32, b, 255) F(I32, a, 255) \
    F(F32, tile_x, 0) F(F32, tile_y, 0) F(F32, tile_w, -1) F(F32, tile_h, -1) \
    F(F32, source_x, 0) F(F32, source_y, 0) F(F32, source_w, -1) F(F32, source_h, -1) \
    F(I32, flip_horizontally, 0) F(I32, flip_vertically, 0) \
    F(F32, angle_anchor_x, 0.5f) F(F32, angle_anchor_y, 0.5f) \
    F(I32, blendmode_enum, 1) F(I32, scale_enum, 100) \
    F(F32, anchor_x, 0) F(F32, anchor_y, 0)

#define SCENE_LABEL_FIELDS(F) \
    F(F32, x, 0) F(F32, y, 0) F(F32, z, 0) \
    F(STR, text, NULL) F(STR, font, NULL) \
    F(F32, size_enum, 0) F(I32, alignment_enum, 0) \
    F(I32, r, 0) F(I32, g, 0) F(I32, b, 0) F(I32, a, 255) \
    F(I32, vertical_alignment_enum, 2) F(I32, blendmode_enum, 1) \
    F(F32, size_px, -1) \
    F(I32, has_anchor_x, 0) F(F32, anchor_x, 0) \
    F(I32, has_anchor_y, 0) F(F32, anchor_y, 0)

// x2 and y2 default to x + w and y + h, which only the writer can know; the
// table's 0 is what the text assembler uses when neither is given.
#define SCENE_LINE_FIELDS(F) \
    F(F32, x, 0) F(F32, y, 0) F(F32, z, 0) F(F32, x2, 0) F(F32, y2, 0) \
    F(I32, r, 0) F(I32, g, 0) F(I32, b, 0) F(I32, a, 255) \
    F(I32, blendmode_enum, 1)

// Every command that has fields: X(TAG, Name, fields macro, text name).
#define SCENE_TOP_LEVEL_COMMANDS(X) \
    X(SCENE_TAG_SCREENSHOT, Screenshot, SCENE_SCREENSHOT_FIELDS, "screenshot") \
    X(SCENE_TAG_SET_GRID, SetGrid, SCENE_SET_GRID_FIELDS, "set_grid") \
    X(SCENE_TAG_UNLOAD_SPRITE, UnloadSprite, SCENE_UNLOAD_SPRITE_FIELDS, "unload_sprite") \
    X(SCENE_TAG_SHOW_CURSOR, ShowCursor, SCENE_SHOW_CURSOR_FIELDS, "show_cursor") \
    X(SCENE_TAG_FULLSCREEN, Fullscreen, SCENE_FULLSCREEN_FIELDS, "fullscreen") \
    X(SCENE_TAG_WINDOW_SCALE, WindowScale, SCENE_WINDOW_SCALE_FIELDS, "window_scale") \
    X(SCENE_TAG_PIXEL_ARRAY, PixelArray, SCENE_PIXEL_ARRAY_FIELDS, "pixel_array") \
    X(SCENE_TAG_OPEN_URL, OpenUrl, SCENE_OPEN_URL_FIELDS, "open_url") \
    X(SCENE_TAG_SET_CURSOR, SetCursor, SCENE_SET_CURSOR_FIELDS, "set_cursor") \
    X(SCENE_TAG_SYSTEM_CURSOR, SystemCursor, SCENE_SYSTEM_CURSOR_FIELDS, "system_cursor") \
    X(SCENE_TAG_MOUSE_GRAB, MouseGrab, SCENE_MOUSE_GRAB_FIELDS, "mouse_grab")

#define SCENE_PRIMITIVE_COMMANDS(X) \
    X(SCENE_TAG_SOLID, Solid, SCENE_SOLID_FIELDS, "solid") \
    X(SCENE_TAG_SPRITE, Sprite, SCENE_SPRITE_FIELDS, "sprite") \
    X(SCENE_TAG_LABEL, Label, SCENE_LABEL_FIELDS, "label") \
    X(SCENE_TAG_LINE, Line, SCENE_LINE_FIELDS, "line") \
    X(SCENE_TAG_BORDER, Border, SCENE_BORDER_FIELDS, "border")

// The passes block (tag 8) and the header of each pass in it. The pass header
// has no tag of its own (tag -1 here): it follows the block header or the
// previous pass's end (tag 9).
#define SCENE_BLOCK_COMMANDS(X) \
    X(SCENE_TAG_PASSES, Passes, SCENE_PASSES_FIELDS, "passes") \
    X(-1, Pass, SCENE_PASS_FIELDS, "pass")

// One record type per command: Scene<Name> with one member per field
// (I32 -> int32_t, F32 -> float, STR -> SceneStr), plus ScenePass for pass headers.
#define SCENE_FIELD_TYPE_I32 int32_t
#define SCENE_FIELD_TYPE_F32 float
#define SCENE_FIELD_TYPE_STR SceneStr
#define SCENE_DECLARE_MEMBER(TYPE, name, def) SCENE_FIELD_TYPE_##TYPE name;
#define SCENE_DECLARE_RECORD(TAG, Name, FIELDS, text) \
    typedef struct Scene##Name { FIELDS(SCENE_DECLARE_MEMBER) } Scene##Name;
SCENE_TOP_LEVEL_COMMANDS(SCENE_DECLARE_RECORD)
SCENE_PRIMITIVE_COMMANDS(SCENE_DECLARE_RECORD)
SCENE_BLOCK_COMMANDS(SCENE_DECLARE_RECORD)
#undef SCENE_DECLARE_RECORD

// Readers and writers, one per record: scene_read_<name>(stream, &record)
// reads the fields after the tag (1, or 0 with the stream's error set when it
// runs out); scene_write_<name>(stream, &record) packs the tag and the fields
// as one block, whole or not at all (1, or 0 with the error set, for a null
// stream 0 alone). STR fields read point into the stream.
// scene_default_<name>(&record) fills every field with its default.
#define SCENE_DECLARE_IO(TAG, Name, FIELDS, text) \
    int scene_read_##Name(Threadstream *stream, Scene##Name *out); \
    int scene_write_##Name(Threadstream *stream, const Scene##Name *in); \
    void scene_default_##Name(Scene##Name *out);
SCENE_TOP_LEVEL_COMMANDS(SCENE_DECLARE_IO)
SCENE_PRIMITIVE_COMMANDS(SCENE_DECLARE_IO)
// The pass header has no tag of its own: scene_write_Pass packs only the fields.
SCENE_BLOCK_COMMANDS(SCENE_DECLARE_IO)
#undef SCENE_DECLARE_IO

// Starts a scene: the two header words.
int scene_write_header(Threadstream *stream, int32_t scene_time);
// Skips the header of a scene read from its start; 0 (error set) if it is short.
int scene_read_header(Threadstream *stream, int32_t *scene_time);
// Ends a pass (tag 9).
int scene_write_end_pass(Threadstream *stream);
// A string field from a C text (null: absent).
SceneStr scene_str(const char *text);

// True for tags that are commands at the top level of a scene.
int scene_tag_is_top_level(int32_t tag);
// True for the primitive tags (1-5) that appear inside a pass.
int scene_tag_is_primitive(int32_t tag);

#ifdef __cplusplus
}
#endif

#endif

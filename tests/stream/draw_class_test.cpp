// FFI::Draw: every method packs exactly the command the scene format defines
// for its arguments (compared with the format's own writers), argument errors
// are raised before anything is packed, and outside a tick nothing is packed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/stream/ruby_fixture.h"

namespace {

using mlk_test::defaults;
using mlk_test::RubyPackTest;
using mlk_test::written;

// The bytes of one command: its record starts from the format's defaults.
template <typename Record>
std::vector<uint8_t> command(void (*fill)(Record *), int (*write)(Threadstream *, const Record *),
                             const std::function<void(Record &)> &edit) {
    // Starting from the format's default record means fields a case leaves alone hold what the
    // packing side must also leave as default, and serialising with the format's own writer keeps
    // the expected bytes independent of the record layout.
    Record r = defaults(fill);
    edit(r);
    return written(write, r);
}

// Shorthands for the five commands many primitive cases build, each binding that command's default
// filler and writer.
std::vector<uint8_t> solid(const std::function<void(SceneSolid &)> &edit) {
    return command(scene_default_Solid, scene_write_Solid, edit);
}
std::vector<uint8_t> border(const std::function<void(SceneBorder &)> &edit) {
    return command(scene_default_Border, scene_write_Border, edit);
}
std::vector<uint8_t> sprite(const std::function<void(SceneSprite &)> &edit) {
    return command(scene_default_Sprite, scene_write_Sprite, edit);
}
std::vector<uint8_t> label(const std::function<void(SceneLabel &)> &edit) {
    return command(scene_default_Label, scene_write_Label, edit);
}
std::vector<uint8_t> line(const std::function<void(SceneLine &)> &edit) {
    return command(scene_default_Line, scene_write_Line, edit);
}

// An empty expected vector means the call must pack nothing at all; name becomes the gtest
// parameter name, so it must be a unique identifier within each instantiation.
struct DrawCase {
    const char *name;
    const char *call;  // sent to $draw
    std::vector<uint8_t> expected;
};

// Naming instances by case gives failure lines such as
// Control/DrawTable.PacksTheCommandAndReturnsNil/set_grid.
std::string case_name(const ::testing::TestParamInfo<DrawCase> &info) { return info.param.name; }

class DrawTable : public RubyPackTest, public ::testing::WithParamInterface<DrawCase> {};

// Each case sends one call to $draw, requires it to return nil, and compares everything packed()
// holds with the expected command, so a case packing two commands or none fails.
TEST_P(DrawTable, PacksTheCommandAndReturnsNil) {
    const mrb_value result = run(std::string("$draw.") + GetParam().call);
    EXPECT_TRUE(mrb_nil_p(result));
    EXPECT_EQ(packed(), GetParam().expected);
}

// Expected pixel bytes for both pixel_array cases; the second of those passes -1.5 + 0.5, which
// evaluates to -1.0, and must pack the same bytes as the integer -1.
const uint8_t kPixels[] = {0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0xFF};

// Non-drawing commands. Strings are packed with their length, so an embedded NUL survives (a\0b is
// 3 bytes, the URL 22). A nil cursor path packs a null string, toggle_cursor(0) packs show = 1
// because 0 is truthy in Ruby, and set_window_scale packs 1.0 for nil, a string or a boolean while
// integers and floats are converted.
INSTANTIATE_TEST_SUITE_P(
    Control, DrawTable,
    ::testing::Values(
        DrawCase{"set_grid", "set_grid(640, 360.5, -1)",
                 command<SceneSetGrid>(scene_default_SetGrid, scene_write_SetGrid,
                                       [](SceneSetGrid &c) { c.origin_x = 640, c.origin_y = 360.5f, c.y_direction = -1; })},
        DrawCase{"unload_sprite", "unload_sprite('sprites/a.png')",
                 command<SceneUnloadSprite>(scene_default_UnloadSprite, scene_write_UnloadSprite,
                                            [](SceneUnloadSprite &c) { c.path = scene_str("sprites/a.png"); })},
        DrawCase{"unload_sprite_binary", "unload_sprite(\"a\\0b\")",
                 command<SceneUnloadSprite>(scene_default_UnloadSprite, scene_write_UnloadSprite,
                                            [](SceneUnloadSprite &c) { c.path = SceneStr{"a\0b", 3}; })},
        DrawCase{"set_cursor", "set_cursor('c.png', 3, 4)",
                 command<SceneSetCursor>(scene_default_SetCursor, scene_write_SetCursor,
                                         [](SceneSetCursor &c) { c.path = scene_str("c.png"), c.hot_x = 3, c.hot_y = 4; })},
        DrawCase{"set_cursor_default", "set_cursor(nil, 1, 2)",
                 command<SceneSetCursor>(scene_default_SetCursor, scene_write_SetCursor,
                                         [](SceneSetCursor &c) { c.path = scene_str(nullptr), c.hot_x = 1, c.hot_y = 2; })},
        DrawCase{"set_system_cursor", "set_system_cursor('hand')",
                 command<SceneSystemCursor>(scene_default_SystemCursor, scene_write_SystemCursor,
                                            [](SceneSystemCursor &c) { c.name = scene_str("hand"); })},
        DrawCase{"toggle_cursor_off", "toggle_cursor(false)",
                 command<SceneShowCursor>(scene_default_ShowCursor, scene_write_ShowCursor,
                                          [](SceneShowCursor &c) { c.show = 0; })},
        DrawCase{"toggle_cursor_truthy", "toggle_cursor(0)",
                 command<SceneShowCursor>(scene_default_ShowCursor, scene_write_ShowCursor,
                                          [](SceneShowCursor &c) { c.show = 1; })},
        DrawCase{"set_mouse_grab", "set_mouse_grab(2)",
                 command<SceneMouseGrab>(scene_default_MouseGrab, scene_write_MouseGrab,
                                         [](SceneMouseGrab &c) { c.mode = 2; })},
        DrawCase{"toggle_fullscreen", "toggle_fullscreen(true)",
                 command<SceneFullscreen>(scene_default_Fullscreen, scene_write_Fullscreen,
                                          [](SceneFullscreen &c) { c.on = 1; })},
        DrawCase{"window_scale_nil", "set_window_scale(nil)",
                 command<SceneWindowScale>(scene_default_WindowScale, scene_write_WindowScale,
                                           [](SceneWindowScale &c) { c.scale = 1.0f; })},
        DrawCase{"window_scale_integer", "set_window_scale(2)",
                 command<SceneWindowScale>(scene_default_WindowScale, scene_write_WindowScale,
                                           [](SceneWindowScale &c) { c.scale = 2.0f; })},
        DrawCase{"window_scale_float", "set_window_scale(1.5)",
                 command<SceneWindowScale>(scene_default_WindowScale, scene_write_WindowScale,
                                           [](SceneWindowScale &c) { c.scale = 1.5f; })},
        DrawCase{"window_scale_other", "set_window_scale('3')",
                 command<SceneWindowScale>(scene_default_WindowScale, scene_write_WindowScale,
                                           [](SceneWindowScale &c) { c.scale = 1.0f; })},
        DrawCase{"window_scale_boolean", "set_window_scale(true)",
                 command<SceneWindowScale>(scene_default_WindowScale, scene_write_WindowScale,
                                           [](SceneWindowScale &c) { c.scale = 1.0f; })},
        DrawCase{"openurl", "openurl(\"https://example.org/\\0x\")",
                 command<SceneOpenUrl>(scene_default_OpenUrl, scene_write_OpenUrl,
                                       [](SceneOpenUrl &c) { c.url = SceneStr{"https://example.org/\0x", 22}; })},
        DrawCase{"pixel_array", "upload_pixel_array('px', 2, 1, [0x11223344, -1])",
                 command<ScenePixelArray>(scene_default_PixelArray, scene_write_PixelArray,
                                          [](ScenePixelArray &c) {
                                              // Two pixels in one row: the two array elements fill
                                              // width * height exactly.
                                              c.name = scene_str("px"), c.width = 2, c.height = 1;
                                              c.pixels = SceneStr{reinterpret_cast<const char *>(kPixels), 8};
                                          })},
        DrawCase{"pixel_array_longer_array", "upload_pixel_array('px', 2, 1, [0x11223344, -1.5 + 0.5, 7])",
                 command<ScenePixelArray>(scene_default_PixelArray, scene_write_PixelArray,
                                          [](ScenePixelArray &c) {
                                              // Only width * height elements are packed, so the
                                              // trailing 7 is dropped. The three cases after this
                                              // one, with too few elements for 2 * 2, an empty
                                              // name and a zero width, return nil and pack nothing
                                              // instead of raising.
                                              c.name = scene_str("px"), c.width = 2, c.height = 1;
                                              c.pixels = SceneStr{reinterpret_cast<const char *>(kPixels), 8};
                                          })},
        DrawCase{"pixel_array_short_array", "upload_pixel_array('px', 2, 2, [1, 2, 3])", {}},
        DrawCase{"pixel_array_no_name", "upload_pixel_array('', 1, 1, [1])", {}},
        DrawCase{"pixel_array_no_size", "upload_pixel_array('px', 0, 1, [])", {}},
        DrawCase{"screenshot",
                 "draw_screenshot('shot.png', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, true, false, 14, 15, 16, 17, 18, 19)",
                 command<SceneScreenshot>(scene_default_Screenshot, scene_write_Screenshot,
                                          [](SceneScreenshot &c) {
                                              // Of the 22 arguments only path, the rectangle,
                                              // tolerance and a, r, g, b reach the record; the
                                              // rest, from 10 on including both booleans, are
                                              // parsed but leave the defaults in place.
                                              c.path = scene_str("shot.png"), c.x = 1, c.y = 2, c.w = 3, c.h = 4;
                                              // The next case passes a = 0 with the other optional
                                              // arguments nil and still expects the command, so
                                              // unlike solids, borders, lines, labels and sprites
                                              // a screenshot is not dropped as invisible.
                                              c.tolerance = 5, c.a = 6, c.r = 7, c.g = 8, c.b = 9;
                                          })},
        DrawCase{"screenshot_is_never_invisible",
                 "draw_screenshot('s.png', 0, 0, 0, 0, nil, 0, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)",
                 command<SceneScreenshot>(scene_default_Screenshot, scene_write_Screenshot,
                                          [](SceneScreenshot &c) { c.path = scene_str("s.png"), c.a = 0; })}),
    case_name);

// Shape and text commands. An alpha of 0 packs nothing, and so does the fractional 0.2 in
// border_invisible, while nil for alpha, colours, blend mode or anchors keeps the format's
// default. In line_end_nil a nil y2 makes the end point equal the start, ignoring the given x2 of
// 30. draw_triangle with its full 18 arguments returns nil and packs nothing.
INSTANTIATE_TEST_SUITE_P(
    Primitives, DrawTable,
    ::testing::Values(
        DrawCase{"solid_invisible", "draw_solid(0, 0, 10, 10, 255, 0, 0, 0)", {}},
        DrawCase{"solid_alpha_nil", "draw_solid(0, 0, 10, 10, 255, 0, 0, nil)",
                 solid([](SceneSolid &c) { c.w = 10, c.h = 10, c.r = 255; })},
        DrawCase{"solid_colours_nil", "draw_solid(1, 2, 3, 4, nil, nil, nil, 9)",
                 solid([](SceneSolid &c) { c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.a = 9; })},
        DrawCase{"solid_2", "draw_solid_2(1, 2, 3, 4, 5, 6, 7, 8, 2)",
                 solid([](SceneSolid &c) {
                     // The ninth argument is the blend mode; the next case shows that nil there
                     // keeps the default.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8, c.blendmode_enum = 2;
                 })},
        DrawCase{"solid_2_blend_nil", "draw_solid_2(1, 2, 3, 4, 5, 6, 7, 8, nil)",
                 solid([](SceneSolid &c) { c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8; })},
        DrawCase{"solid_3", "draw_solid_3(1, 2, 3, 4, 5, 6, 7, 8, 3, 0.5, 1)",
                 solid([](SceneSolid &c) {
                     // After the blend mode come anchor_x and anchor_y, here 0.5 and 1.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8, c.blendmode_enum = 3;
                     c.anchor_x = 0.5f, c.anchor_y = 1;
                 })},
        DrawCase{"border", "draw_border(1, 2, 3, 4, 5, 6, 7, 8)",
                 border([](SceneBorder &c) { c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8; })},
        DrawCase{"border_2", "draw_border_2(1, 2, 3, 4, 5, 6, 7, nil, 0)",
                 border([](SceneBorder &c) {
                     // Alpha is nil here and stays at its default, but blend mode 0 is packed.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.blendmode_enum = 0;
                 })},
        DrawCase{"border_3", "draw_border_3(1, 2, 3, 4, 5, 6, 7, 8, nil, nil, 2)",
                 border([](SceneBorder &c) {
                     // Both nil arguments, blend mode and anchor_x, keep their defaults; only
                     // anchor_y is set.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8, c.anchor_y = 2;
                 })},
        DrawCase{"border_invisible", "draw_border(1, 2, 3, 4, 5, 6, 7, 0.2)", {}},
        DrawCase{"line_end_nil", "draw_line(1, 2, 30, nil, 4, 5, 6, 7)",
                 line([](SceneLine &c) { c.x = 1, c.y = 2, c.x2 = 1, c.y2 = 2, c.r = 4, c.g = 5, c.b = 6, c.a = 7; })},
        DrawCase{"line", "draw_line(1, 2, 3, 4, 5, 6, 7, nil)",
                 line([](SceneLine &c) { c.x = 1, c.y = 2, c.x2 = 3, c.y2 = 4, c.r = 5, c.g = 6, c.b = 7; })},
        DrawCase{"line_invisible", "draw_line(1, 2, 3, 4, 5, 6, 7, 0)", {}},
        DrawCase{"line_2", "draw_line_2(1, 2, 3, 4, 5, 6, 7, 8, 4)",
                 line([](SceneLine &c) {
                     // The blend mode is again the ninth argument, after the colour.
                     c.x = 1, c.y = 2, c.x2 = 3, c.y2 = 4, c.r = 5, c.g = 6, c.b = 7, c.a = 8, c.blendmode_enum = 4;
                 })},
        DrawCase{"label", "draw_label(10, 20, 'Hi', 2, 1, 3, 4, 5, nil, nil)",
                 label([](SceneLabel &c) {
                     // Argument order is x, y, text, size, alignment, r, g, b, then alpha and
                     // font, both nil here; label_font shows a font string and a NUL inside the
                     // text being packed.
                     c.x = 10, c.y = 20, c.text = scene_str("Hi"), c.size_enum = 2, c.alignment_enum = 1;
                     // In the following cases each numbered variant adds one argument: vertical
                     // alignment, blend mode, pixel size, then the two anchors, where giving only
                     // anchor_x sets has_anchor_x and anchor_x alone.
                     c.r = 3, c.g = 4, c.b = 5;
                 })},
        DrawCase{"label_font", "draw_label(0, 0, \"a\\0b\", 0, 0, 0, 0, 0, 1, 'f.ttf')",
                 label([](SceneLabel &c) { c.text = SceneStr{"a\0b", 3}, c.a = 1, c.font = scene_str("f.ttf"); })},
        DrawCase{"label_invisible", "draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 0, nil)", {}},
        DrawCase{"label_2", "draw_label_2(0, 0, 'x', 0, 0, 0, 0, 0, nil, nil, 0)",
                 label([](SceneLabel &c) { c.text = scene_str("x"), c.vertical_alignment_enum = 0; })},
        DrawCase{"label_3", "draw_label_3(0, 0, 'x', 0, 0, 0, 0, 0, nil, nil, nil, 2)",
                 label([](SceneLabel &c) { c.text = scene_str("x"), c.blendmode_enum = 2; })},
        DrawCase{"label_4", "draw_label_4(0, 0, 'x', 0, 0, 0, 0, 0, nil, nil, nil, nil, 30)",
                 label([](SceneLabel &c) { c.text = scene_str("x"), c.size_px = 30; })},
        DrawCase{"label_5_one_anchor", "draw_label_5(0, 0, 'x', 0, 0, 0, 0, 0, nil, nil, nil, nil, nil, 0.5, nil)",
                 label([](SceneLabel &c) { c.text = scene_str("x"), c.has_anchor_x = 1, c.anchor_x = 0.5f; })},
        DrawCase{"sprite", "draw_sprite(1, 2, 3, 4, 'a.png')",
                 sprite([](SceneSprite &c) { c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.path = scene_str("a.png"); })},
        DrawCase{"sprite_2_invisible", "draw_sprite_2(1, 2, 3, 4, 'a.png', 90, 0)", {}},
        DrawCase{"sprite_2", "draw_sprite_2(1, 2, 3, 4, 'a.png', 90, 128)",
                 sprite([](SceneSprite &c) {
                     // Arguments six and seven are the angle and alpha; alpha 0 in the previous
                     // case packs nothing.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.path = scene_str("a.png"), c.angle = 90, c.a = 128;
                 })},
        DrawCase{"sprite_3",
                 "draw_sprite_3(1, 2, 3, 4, 'a.png', nil, nil, 5, 6, 7, 8, 9, 10, 11, true, nil, 0, 1, 12, 13, 14, 15)",
                 sprite([](SceneSprite &c) {
                     // Beyond draw_sprite_2 come r, g, b, the tile rectangle, the two flip flags,
                     // the angle anchors and the source rectangle; nil angle and alpha keep
                     // defaults, as does the nil vertical flip.
                     c.x = 1, c.y = 2, c.w = 3, c.h = 4, c.path = scene_str("a.png"), c.r = 5, c.g = 6, c.b = 7;
                     c.tile_x = 8, c.tile_y = 9, c.tile_w = 10, c.tile_h = 11, c.flip_horizontally = 1;
                     c.angle_anchor_x = 0, c.angle_anchor_y = 1, c.source_x = 12, c.source_y = 13, c.source_w = 14;
                     // draw_sprite_4 adds the blend mode as its 23rd argument, and its
                     // flip_vertically of 1 is packed from a truthy integer. The hash form takes
                     // named fields, and a symbol path is packed as its name.
                     c.source_h = 15;
                 })},
        DrawCase{"sprite_4",
                 "draw_sprite_4(0, 0, 0, 0, 'a.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, false, 1, nil, nil, "
                 "nil, nil, nil, nil, 3)",
                 sprite([](SceneSprite &c) { c.path = scene_str("a.png"), c.flip_vertically = 1, c.blendmode_enum = 3; })},
        DrawCase{"sprite_hash", "draw_sprite_hash({x: 5, path: :p})",
                 sprite([](SceneSprite &c) { c.x = 5, c.path = scene_str("p"); })},
        DrawCase{"triangle", "draw_triangle(*[1] * 18)", {}}),
    case_name);

// The parser checks the arguments before anything is packed.
TEST_F(RubyPackTest, WrongArgumentsRaiseAndPackNothing) {
    // Each call must raise exactly the named exception class and pack nothing. Arity is checked
    // per method: draw_triangle needs 18 arguments, draw_solid 8, draw_sprite_5 rejects 24 and the
    // simulate methods take none. Types are checked too: a symbol path, nil label text, a symbol
    // font, a nil screenshot path, a non-hash sprite hash, non-numeric coordinates, a non-string
    // sprite path or a non-array pixel list raise TypeError, though a nil font is accepted.
    struct Case {
        const char *call;
        const char *error;
    };
    const Case cases[] = {
        {"draw_triangle(*[1] * 17)", "ArgumentError"},
        {"draw_solid(1, 2, 3, 4, 5, 6, 7)", "ArgumentError"},
        {"draw_sprite_5(*[1, 1, 1, 1, 'p'] + [nil] * 19)", "ArgumentError"},
        {"draw_sprite(0, 0, 0, 0, :sym)", "TypeError"},
        {"draw_label(0, 0, nil, 0, 0, 0, 0, 0, 1, nil)", "TypeError"},
        {"draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 1, :font)", "TypeError"},
        {"draw_screenshot(nil, *[0] * 21)", "TypeError"},
        {"draw_sprite_hash([1])", "TypeError"},
        {"set_grid('a', 0, 0)", "TypeError"},
        {"set_cursor('c.png', 'x', 0)", "TypeError"},
        {"unload_sprite(5)", "TypeError"},
        {"upload_pixel_array('p', 1, 1, 5)", "TypeError"},
        {"simulate_render_targets_reset(1)", "ArgumentError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // The result of run_raising is compared with the exception class name, and the empty pack
        // is checked after every call, so no call may leave partial bytes.
        EXPECT_EQ(run_raising(std::string("$draw.") + c.call), c.error);
        EXPECT_EQ(packed(), std::vector<uint8_t>());
    }
}

// Outside a tick there is no scene: every method still parses its arguments
// and returns nil, and nothing is packed anywhere.
TEST_F(RubyPackTest, DrawMethodsOutsideATickPackNothing) {
    // One call per $draw method, with arities matching the cases above; draw_sprite_5 is called
    // with 25 arguments, one more than the 24 that raise.
    const char *calls[] = {
        "draw_triangle(*[1] * 18)",
        "draw_solid(0, 0, 1, 1, 1, 1, 1, 1)",
        "draw_solid_2(0, 0, 1, 1, 1, 1, 1, 1, 1)",
        "draw_solid_3(0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0)",
        "draw_sprite(0, 0, 1, 1, 'a')",
        "draw_sprite_2(0, 0, 1, 1, 'a', 0, 1)",
        "draw_sprite_3(*[0, 0, 1, 1, 'a'] + [1] * 9 + [true, true] + [1] * 6)",
        "draw_sprite_4(*[0, 0, 1, 1, 'a'] + [1] * 9 + [true, true] + [1] * 7)",
        "draw_sprite_5(*[0, 0, 1, 1, 'a'] + [1] * 9 + [true, true] + [1] * 9)",
        "draw_sprite_hash({x: 1})",
        "draw_label(0, 0, 'a', 0, 0, 0, 0, 0, 1, nil)",
        "draw_label_2(0, 0, 'a', 0, 0, 0, 0, 0, 1, nil, 1)",
        "draw_label_3(0, 0, 'a', 0, 0, 0, 0, 0, 1, nil, 1, 1)",
        "draw_label_4(0, 0, 'a', 0, 0, 0, 0, 0, 1, nil, 1, 1, 1)",
        "draw_label_5(0, 0, 'a', 0, 0, 0, 0, 0, 1, nil, 1, 1, 1, 0, 0)",
        "draw_line(0, 0, 1, 1, 1, 1, 1, 1)",
        "draw_line_2(0, 0, 1, 1, 1, 1, 1, 1, 1)",
        "draw_border(0, 0, 1, 1, 1, 1, 1, 1)",
        "draw_border_2(0, 0, 1, 1, 1, 1, 1, 1, 1)",
        "draw_border_3(0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0)",
        "draw_screenshot('s.png', *[1] * 13, true, true, *[1] * 6)",
        "set_grid(0, 0, 1)",
        "unload_sprite('a')",
        "set_cursor(nil, 0, 0)",
        "set_system_cursor('arrow')",
        "toggle_cursor(true)",
        "set_mouse_grab(1)",
        "toggle_fullscreen(false)",
        "set_window_scale(2)",
        "upload_pixel_array('p', 1, 1, [1])",
        "openurl('https://example.org')",
    };
    // With no current scene stream the calls run outside a tick, and the fixture's scene, which is
    // not current, must stay empty.
    current_scene_stream = nullptr;
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(mrb_nil_p(run(std::string("$draw.") + call)));
    }
    EXPECT_EQ(scene_->size, 0u);
    // With the scene in error, the same calls add nothing to it either.
    current_scene_stream = scene_;
    // Results are not checked in this pass; the error flag alone must keep every call from adding
    // bytes.
    scene_->error = 1;
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        run(std::string("$draw.") + call);
    }
    EXPECT_EQ(scene_->size, 0u);
}

// The simulate methods pack nothing and instead push one SDL event each, so the events subsystem
// is started for the queue they post to.
TEST_F(RubyPackTest, SimulatedResetsPushTheirEvent) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    const struct {
        const char *call;
        Uint32 type;
    } cases[] = {{"simulate_render_targets_reset", SDL_RENDER_TARGETS_RESET},
                 {"simulate_render_device_reset", SDL_RENDER_DEVICE_RESET}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // Flushing first lets the first poll see only the pushed event, and the second poll
        // returning 0 shows that exactly one was pushed.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        EXPECT_TRUE(mrb_nil_p(run(std::string("$draw.") + c.call)));
        SDL_Event e;
        ASSERT_EQ(SDL_PollEvent(&e), 1);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(SDL_PollEvent(&e), 0);
        EXPECT_EQ(packed(), std::vector<uint8_t>());
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace

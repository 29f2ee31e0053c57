// Packing Ruby primitives into the scene: value conversion, the visibility
// test, the sprite, label and line packers in their Hash, object and
// strict-entity forms, texture tiers, rollback when Ruby raises, and the
// equivalence of every form of the same primitive.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/stream/ruby_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

using mlk_test::bytes_of;
using mlk_test::defaults;
using mlk_test::float_bits;
using mlk_test::new_stream;
using mlk_test::RubyPackTest;
using mlk_test::StreamPtr;
using mlk_test::written;

// Returns the bytes scene_write_Sprite makes for the default sprite once edit has changed some
// fields: the expected output of a packer that read those attributes.
std::vector<uint8_t> sprite(const std::function<void(SceneSprite &)> &edit) {
    SceneSprite s = defaults(scene_default_Sprite);
    edit(s);
    return written(scene_write_Sprite, s);
}

std::vector<uint8_t> label(const std::function<void(SceneLabel &)> &edit) {
    SceneLabel l = defaults(scene_default_Label);
    // Expected labels start with an empty text, which is what the packers write for a nil or
    // missing text. edit can replace it, for example with scene_str(nullptr) for a to_s that
    // returns nil.
    l.text = scene_str("");
    edit(l);
    return written(scene_write_Label, l);
}

// Lines keep scene_default_Line's values except the fields edit sets.
std::vector<uint8_t> line(const std::function<void(SceneLine &)> &edit) {
    SceneLine l = defaults(scene_default_Line);
    edit(l);
    return written(scene_write_Line, l);
}

// The empty byte vector, expected wherever nothing may be packed.
const std::vector<uint8_t> kNothing;

// --- value conversion ----------------------------------------------------------

struct ConversionCase {
    const char *ruby;
    int32_t as_int;             // threadstream_pack_ruby_int
    int32_t as_int_or_default;  // ... _or_default with 255
    float as_float;             // threadstream_pack_ruby_float
    float as_float_or_default;  // ... _or_default with -1
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// For ints, Integers keep their low 32 bits (2**40 + 5 gives 5, and 2**31 wraps to INT32_MIN),
// Floats truncate toward zero and clamp (1e300 and 4294967296.5 give INT32_MAX), and NaN gives 0.
// For floats, Integers go to the nearest float, so 2**40 + 5 loses its low bits. Any value that is
// not a number gives 0, or the default in the _or_default columns.
const ConversionCase kConversions[] = {
    {"3.9", 3, 3, 3.9f, 3.9f},
    {"-3.9", -3, -3, -3.9f, -3.9f},
    {"nil", 0, 255, 0.0f, -1.0f},
    {":a", 0, 255, 0.0f, -1.0f},
    {"false", 0, 255, 0.0f, -1.0f},
    {"true", 0, 255, 0.0f, -1.0f},
    {"'12'", 0, 255, 0.0f, -1.0f},
    {"[1]", 0, 255, 0.0f, -1.0f},
    {"0", 0, 0, 0.0f, 0.0f},
    {"7", 7, 7, 7.0f, 7.0f},
    {"2**40 + 5", 5, 5, 1099511627781.0f, 1099511627781.0f},  // the low 32 bits
    {"2**31", INT32_MIN, INT32_MIN, 2147483648.0f, 2147483648.0f},
    {"0.0 / 0.0", 0, 0, kNaN, kNaN},
    {"1e300", INT32_MAX, INT32_MAX, kInf, kInf},
    {"-1e300", INT32_MIN, INT32_MIN, -kInf, -kInf},
    {"4294967296.5", INT32_MAX, INT32_MAX, 4294967296.0f, 4294967296.0f},
};

// NaN counts as equal to NaN here; other values compare by bit pattern, so 0.0 and -0.0 differ.
bool same_float(float a, float b) { return std::isnan(a) ? std::isnan(b) : float_bits(a) == float_bits(b); }

// Each literal is packed by all four value packers into one stream and read back in the same
// order.
TEST_F(RubyPackTest, ValuesConvertByTheTable) {
    for (const ConversionCase &c : kConversions) {
        SCOPED_TRACE(c.ruby);
        const mrb_value v = run(c.ruby);
        StreamPtr s = new_stream();
        ASSERT_EQ(threadstream_pack_ruby_int(s.get(), v), 1);
        ASSERT_EQ(threadstream_pack_ruby_int_or_default(s.get(), v, 255), 1);
        ASSERT_EQ(threadstream_pack_ruby_float(s.get(), v), 1);
        ASSERT_EQ(threadstream_pack_ruby_float_or_default(s.get(), v, -1.0f), 1);
        // Four 4-byte values, so each packer wrote exactly one.
        EXPECT_EQ(s->size, 16u);
        EXPECT_EQ(threadstream_unpack_int(s.get()), c.as_int);
        EXPECT_EQ(threadstream_unpack_int(s.get()), c.as_int_or_default);
        const float f = threadstream_unpack_float(s.get());
        const float fd = threadstream_unpack_float(s.get());
        EXPECT_TRUE(same_float(f, c.as_float)) << f;
        EXPECT_TRUE(same_float(fd, c.as_float_or_default)) << fd;
        // The readers that do not pack return what the _or_default packers wrote with the same
        // default.
        EXPECT_EQ(threadstream_ruby_int(v, 255), c.as_int_or_default);
        EXPECT_TRUE(same_float(threadstream_ruby_float(v, -1.0f), c.as_float_or_default));
    }
}

// A null stream, or one already in error, makes each packer return 0 and write nothing.
TEST_F(RubyPackTest, ValuePackersReportAMissingOrFailedStream) {
    const mrb_value v = mrb_fixnum_value(1);
    EXPECT_EQ(threadstream_pack_ruby_int(nullptr, v), 0);
    EXPECT_EQ(threadstream_pack_ruby_float_or_default(nullptr, v, 0.0f), 0);
    EXPECT_EQ(threadstream_pack_ruby_string(nullptr, v), 0);
    StreamPtr s = new_stream();
    s->error = 1;
    EXPECT_EQ(threadstream_pack_ruby_int_or_default(s.get(), v, 3), 0);
    EXPECT_EQ(threadstream_pack_c_string(s.get(), "x"), 0);
    EXPECT_EQ(s->size, 0u);
}

TEST_F(RubyPackTest, StringsKeepTheirLengthAndFallBackWhenNotStrings) {
    StreamPtr s = new_stream();
    // A String with a zero byte keeps all 3 bytes. A Symbol is not a String, so this packer writes
    // a null string for it.
    threadstream_pack_ruby_string(s.get(), run("\"a\\0b\""));
    threadstream_pack_ruby_string(s.get(), run(":sym"));
    threadstream_pack_ruby_string_or_default(s.get(), run("nil"), "pixel");
    threadstream_pack_ruby_string_or_default(s.get(), run("'x.png'"), "pixel");
    threadstream_pack_c_string(s.get(), "text");
    uint32_t len = 0;
    const char *p = threadstream_unpack_string(s.get(), &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, len), std::string("a\0b", 3));
    EXPECT_EQ(threadstream_unpack_string(s.get(), &len), nullptr);
    // nil falls back to the given default.
    EXPECT_STREQ(threadstream_unpack_string(s.get(), &len), "pixel");
    EXPECT_STREQ(threadstream_unpack_string(s.get(), &len), "x.png");
    EXPECT_STREQ(threadstream_unpack_string(s.get(), &len), "text");
    // Reading five strings leaves nothing unread, so every packer wrote exactly one string.
    EXPECT_EQ(s->read_pos, s->size);
}

// Label texts from values that are not Strings are made without running Ruby;
// they must read as the interpreter's own to_s would.
TEST_F(RubyPackTest, PlainTextsReadAsTheInterpreterPrintsThem) {
    // Integers, Symbols, Floats (including NaN, the infinities, -0.0 and exponent forms), nil and
    // the booleans must each match mruby's own to_s byte for byte.
    const char *values[] = {"nil", "true", "false", "42", "-7", "2**62", ":sym", ":\"with space\"", "1.5", "3.0",
                            "0.1", "0.1 + 0.2", "1e20", "1e16", "1e15", "123456789.123", "1.0 / 3", "-0.0",
                            "0.0 / 0.0", "1.0 / 0", "-1.0 / 0", "1e-5", "2.5e-10", "100.0", "12345678901234567.0"};
    for (const char *ruby : values) {
        SCOPED_TRACE(ruby);
        const mrb_value v = run(ruby);
        char buffer[40];
        const char *text = nullptr;
        size_t length = 0;
        ASSERT_EQ(threadstream_ruby_plain_text(mrb_, v, buffer, sizeof buffer, &text, &length), 1);
        // The expected text comes from running to_s in the same interpreter.
        EXPECT_EQ(std::string(text, length), ruby_string(run(std::string("(") + ruby + ").to_s")));
    }
    char buffer[40];
    const char *text = nullptr;
    size_t length = 0;
    // A plain object and a String both return 0; this function makes text only for the simple
    // kinds listed above.
    EXPECT_EQ(threadstream_ruby_plain_text(mrb_, run("Object.new"), buffer, sizeof buffer, &text, &length), 0);
    EXPECT_EQ(threadstream_ruby_plain_text(mrb_, run("'s'"), buffer, sizeof buffer, &text, &length), 0);
}

// --- visibility ----------------------------------------------------------------

TEST_F(RubyPackTest, OnlyNilAndNonZeroNumbersAreVisible) {
    struct Case {
        const char *alpha;
        bool visible;
    };
    // Alpha is visible when it is nil or when its int conversion is not zero. 0.5 + 0.6 is 1.1 and
    // truncates to 1; 0.4 and -0.9 truncate to 0; 2**32 keeps low bits of 0; NaN converts to 0;
    // true, false, Symbols and Strings are invisible.
    const Case cases[] = {{"nil", true},  {"255", true},        {"1", true},       {"-1", true},
                          {"0.5 + 0.6", true}, {"0", false},    {"0.4", false},    {"-0.9", false},
                          {"0.0 / 0.0", false}, {"2**32", false}, {"true", false},  {"false", false},
                          {":a", false}, {"'255'", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_EQ(threadstream_ruby_alpha_visible(run(c.alpha)), c.visible ? 1 : 0);
        // The sprite, label and Draw entry points apply the same test.
        run(std::string("Pack.sprite_hash({x: 1, a: ") + c.alpha + "})");
        // Each entry point packs something exactly when the alpha is visible; clear empties the
        // scene between them.
        EXPECT_EQ(!packed().empty(), c.visible) << "sprite";
        clear();
        run(std::string("Pack.label_hash({text: 'a', a: ") + c.alpha + "})");
        EXPECT_EQ(!packed().empty(), c.visible) << "label";
        clear();
        run(std::string("$draw.draw_solid(0, 0, 1, 1, 0, 0, 0, ") + c.alpha + ")");
        EXPECT_EQ(!packed().empty(), c.visible) << "solid";
        clear();
    }
}

// --- sprites -------------------------------------------------------------------

struct PackCase {
    const char *name;
    const char *ruby;
    std::vector<uint8_t> expected;
};

// Uses the case name as the gtest parameter name, so each name must be unique and made only of
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<PackCase> &info) { return info.param.name; }

class SpriteHashTable : public RubyPackTest, public ::testing::WithParamInterface<PackCase> {};

// Runs the Ruby, which calls a Pack function, and compares every byte in the scene with the
// expected record; an empty expectation means nothing was packed.
TEST_P(SpriteHashTable, PacksTheCommand) {
    run(GetParam().ruby);
    EXPECT_EQ(packed(), GetParam().expected);
}

// Only Symbol keys count. A Symbol path is used by its name, while an Array or Integer path keeps
// the default. A zero byte or a substring keeps its exact length, and a third corner (x3 or
// source_x3) makes a triangle that packs nothing. Colours truncate but are not clamped, so b: 300
// stays 300, and flips follow Ruby truthiness: 0 is true and false is not.
INSTANTIATE_TEST_SUITE_P(
    Sprites, SpriteHashTable,
    ::testing::Values(
        PackCase{"plain", "Pack.sprite_hash({x: 10, y: 20, w: 32, h: 32, path: 'sprites/a.png'})",
                 sprite([](SceneSprite &s) {
                     s.x = 10, s.y = 20, s.w = 32, s.h = 32;
                     s.path = scene_str("sprites/a.png");
                 })},
        PackCase{"symbol_path", "Pack.sprite_hash({path: :pixels})",
                 sprite([](SceneSprite &s) { s.path = scene_str("pixels"); })},
        PackCase{"no_path", "Pack.sprite_hash({w: 5})", sprite([](SceneSprite &s) { s.w = 5; })},
        PackCase{"array_path", "Pack.sprite_hash({path: [1, 2], w: 5})", sprite([](SceneSprite &s) { s.w = 5; })},
        PackCase{"integer_path", "Pack.sprite_hash({path: 12})", sprite([](SceneSprite &) {})},
        PackCase{"path_with_zero_byte", "Pack.sprite_hash({path: \"a\\0b\"})",
                 sprite([](SceneSprite &s) { s.path = SceneStr{"a\0b", 3}; })},
        PackCase{"substring_path", "Pack.sprite_hash({path: 'sprites/long_name_here.png.bak'[0, 26]})",
                 sprite([](SceneSprite &s) { s.path = scene_str("sprites/long_name_here.png"); })},
        PackCase{"triangle", "Pack.sprite_hash({x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 0})", {}},
        PackCase{"alpha_nil", "Pack.sprite_hash({a: nil})", sprite([](SceneSprite &) {})},
        PackCase{"alpha_float", "Pack.sprite_hash({a: 127.9})", sprite([](SceneSprite &s) { s.a = 127; })},
        PackCase{"colours_of_wrong_types", "Pack.sprite_hash({r: '10', g: [], b: :blue})", sprite([](SceneSprite &) {})},
        PackCase{"float_colours", "Pack.sprite_hash({r: 12.7, g: -3.5, b: 300})",
                 sprite([](SceneSprite &s) { s.r = 12, s.g = -3, s.b = 300; })},
        PackCase{"flips_by_truthiness", "Pack.sprite_hash({flip_horizontally: 0, flip_vertically: false})",
                 sprite([](SceneSprite &s) { s.flip_horizontally = 1; })},
        PackCase{"string_keys_are_not_attributes", "Pack.sprite_hash({'x' => 5, 'path' => 'a.png'})",
                 sprite([](SceneSprite &) {})},
        PackCase{"every_attribute",
                 "Pack.sprite_hash({x: 1, y: 2, w: 3, h: 4, path: 'p.png', angle: 5, a: 6, r: 7, g: 8, b: 9, "
                 "tile_x: 10, tile_y: 11, tile_w: 12, tile_h: 13, flip_horizontally: true, flip_vertically: true, "
                 "angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 14, source_y: 15, source_w: 16, "
                 "source_h: 17, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1.5, z: 99, text: 'ignored'})",
                 sprite([](SceneSprite &s) {
                     // z and text in the Hash are not sprite attributes and leave no trace in the
                     // bytes.
                     s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.path = scene_str("p.png"), s.angle = 5, s.a = 6;
                     s.r = 7, s.g = 8, s.b = 9, s.tile_x = 10, s.tile_y = 11, s.tile_w = 12, s.tile_h = 13;
                     s.flip_horizontally = 1, s.flip_vertically = 1, s.angle_anchor_x = 0.25f, s.angle_anchor_y = 0.75f;
                     s.source_x = 14, s.source_y = 15, s.source_w = 16, s.source_h = 17, s.blendmode_enum = 2;
                     s.anchor_x = 0.5f, s.anchor_y = 1.5f;
                 })},
        PackCase{"not_a_hash", "Pack.sprite_hash(5); Pack.sprite_hash(nil); Pack.sprite_hash([1]); Pack.sprite_hash('s')",
                 {}},
        PackCase{"open_entity", "Pack.sprite_open(VEX::OpenEntity.new({x: 3, path: 'o.png'}))",
                 sprite([](SceneSprite &s) { s.x = 3, s.path = scene_str("o.png"); })},
        PackCase{"open_entity_table_of_wrong_type", "Pack.sprite_open(VEX::OpenEntity.new(5))", {}},
        PackCase{"strict_entity", "Pack.sprite_strict(VEX::StrictEntity.new({x: 4, w: 8, path: :s}))",
                 sprite([](SceneSprite &s) { s.x = 4, s.w = 8, s.path = scene_str("s"); })},
        PackCase{"strict_entity_invisible", "Pack.sprite_strict(VEX::StrictEntity.new({x: 4, a: 0}))", {}},
        PackCase{"strict_entity_triangle", "Pack.sprite_strict(VEX::StrictEntity.new({x: 4, source_x3: 1}))", {}},
        PackCase{"object", "Pack.sprite_object(Prim.new({x: 1, y: 2, w: 3, h: 4, path: 'q.png'}))",
                 sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.path = scene_str("q.png"); })},
        PackCase{"object_triangle", "Pack.sprite_object(Prim.new({x: 1, y: 2, x2: 3, source_x3: 4}))", {}}),
    case_name);

// A default proc is Ruby code: reading a Hash must not run it, and a missing
// key reads as nil, not as the default.
TEST_F(RubyPackTest, HashDefaultProcsAreNotRun) {
    // The default proc would count its runs in $ran and answer 50 for any missing key.
    run("$ran = 0; $h = Hash.new { |h, k| $ran += 1; 50 }; $h[:x] = 1; $h[:path] = 'd.png'");
    run("Pack.sprite_hash($h); Pack.label_hash($h); Pack.line_hash($h)");
    // Three packers read the Hash, and the proc never ran.
    EXPECT_EQ(mrb_fixnum(run("$ran")), 0);
    std::vector<uint8_t> expected = sprite([](SceneSprite &s) { s.x = 1, s.path = scene_str("d.png"); });
    const std::vector<uint8_t> l = label([](SceneLabel &l) { l.x = 1; });
    // Only x is set and there is no y2, so the end is position plus size with the missing w, y and
    // h read as 0: x2 = 1 + 0 and y2 = 0.
    const std::vector<uint8_t> ln = line([](SceneLine &l) { l.x = 1, l.x2 = 1; });
    expected.insert(expected.end(), l.begin(), l.end());
    expected.insert(expected.end(), ln.begin(), ln.end());
    EXPECT_EQ(packed(), expected);
}

// The Hash and strict forms read tables only: no Ruby runs (methods that
// would raise are never called) and no object or heap block is made.
TEST_F(RubyPackTest, HashAndStrictFormsRunNoRubyAndAllocateNothing) {
    // Integer#to_s, Integer#to_f and the strict entity's x reader now raise, so any Ruby call made
    // while packing would leave an exception.
    run(R"(
      class Integer; def to_s; raise 'to_s ran'; end; def to_f; raise 'to_f ran'; end; end
      class VEX::StrictEntity; def x; raise 'reader ran'; end; end
      $sprite = {x: 1, y: 2, w: 3, h: 4, path: 'a.png', r: 1.5}
      $label = {x: 1, y: 2, text: 42}
      $float_label = {text: 2.5, font: :sym}
      $line = {x: 1, y: 2, w: 3, h: 4}
      $strict = VEX::StrictEntity.new({x: 1, w: 2, path: :p})
    )");
    // Reserves room up front, so writing the records does not grow the buffer inside the block
    // that counts allocations.
    ASSERT_TRUE(threadstream_claim_space(scene_, 4096));
    // The values are fetched before the block because running Ruby allocates.
    const mrb_value values[] = {run("$sprite"), run("$label"), run("$float_label"), run("$line"), run("$strict")};
    // Takes the live object count before packing; it must be the same afterwards.
    const size_t live = mrb_->gc.live;
    {
        // Allocations inside this scope are seen by no_heap; the check below expects its count to
        // stay 0.
        mlk_test::AllocFailure no_heap(0);
        threadstream_pack_sprite_hash(mrb_, values[0]);
        threadstream_pack_label_hash(mrb_, values[1]);
        threadstream_pack_label_hash(mrb_, values[2]);
        threadstream_pack_line_hash(mrb_, values[3]);
        threadstream_pack_sprite_strict_entity(mrb_, values[4]);
        EXPECT_EQ(no_heap.count(), 0);
    }
    EXPECT_EQ(mrb_->gc.live, live);
    EXPECT_EQ(mrb_->exc, nullptr);
    EXPECT_EQ(scene_->error, 0);
    std::vector<uint8_t> expected;
    // The records in packing order. r 1.5 truncates to 1, and the Integer text 42 becomes '42'
    // without Integer#to_s being called. The line end is x + w, y + h, that is 4 and 6, and the
    // strict entity's Symbol path becomes 'p'.
    for (const std::vector<uint8_t> &part :
         {sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.path = scene_str("a.png"), s.r = 1; }),
          label([](SceneLabel &l) { l.x = 1, l.y = 2, l.text = scene_str("42"); }),
          label([](SceneLabel &l) { l.text = scene_str("2.5"); }),  // a Symbol font is no font
          line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 4, l.y2 = 6; }),
          sprite([](SceneSprite &s) { s.x = 1, s.w = 2, s.path = scene_str("p"); })}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(packed(), expected);
}

// An object is asked for the readers its kind requires and for the optional
// ones it answers; an optional reader it lacks reads as nil, a required one
// it lacks raises NoMethodError with nothing packed.
TEST_F(RubyPackTest, ObjectsAreAskedForRequiredReadersAndTheOptionalOnesTheyAnswer) {
    // The call order shows the required readers x, y, w and h first, then the optional sprite
    // readers Prim answers, then x3 and source_x3, which are asked only for the triangle test.
    run("$o = Prim.new({x: 1, y: 2, w: 3, h: 4}); Pack.sprite_object($o)");
    EXPECT_EQ(ruby_string(run("$o.calls.join(' ')")),
              "x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically "
              "angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x anchor_y "
              "x3 source_x3");
    EXPECT_EQ(take(), sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4; }));
    // A third corner makes a triangle, which is not drawn.
    run("Pack.sprite_object(Prim.new({x: 1, w: 2, h: 2, x3: 5}))");
    // x3 makes a triangle, so nothing was packed.
    EXPECT_EQ(packed(), kNothing);
    run(R"(
      class Minimal
        attr_reader :x, :y, :w, :h
        def initialize; @x, @y, @w, @h = 1, 2, 3, 4; end
      end
      class MinimalLabel
        def x; 5; end
        def y; 6; end
      end
      class MinimalLine
        def x; 1; end
        def y; 2; end
        def x2; 10; end
        def y2; 20; end
      end
    )");
    // Minimal answers only x, y, w and h. That is enough for a sprite, and for a line whose end is
    // x + w, y + h, that is 4 and 6. MinimalLabel gives the x and y a label needs, and MinimalLine
    // gives its own end.
    const struct {
        const char *packer;
        const char *object;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"sprite_object", "Minimal.new", sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4; })},
        {"label_object", "MinimalLabel.new", label([](SceneLabel &l) { l.x = 5, l.y = 6; })},
        {"line_object", "MinimalLine.new", line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 10, l.y2 = 20; })},
        {"line_object", "Minimal.new", line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 4, l.y2 = 6; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.packer) + " " + c.object);
        run(std::string("Pack.") + c.packer + "(" + c.object + ")");
        EXPECT_EQ(take(), c.expected);
    }
    // A sprite needs w and h, which MinimalLabel lacks, so the packer raises and leaves no partial
    // record.
    EXPECT_EQ(run_raising("Pack.sprite_object(MinimalLabel.new)"), "NoMethodError");
    EXPECT_EQ(packed(), kNothing);
}

// What an object answers is looked up once per class in a scene walk, and
// afresh for a class that decides in Ruby what it answers.
TEST_F(RubyPackTest, ClassesThatDecideInRubyAreAskedPerObject) {
    // Proxy answers readers through method_missing and respond_to_missing?, so what it answers can
    // differ from one object to the next within the class.
    run(R"(
      class Proxy
        def initialize(h); @h = h; end
        def method_missing(name, *args); @h.key?(name) ? @h[name] : super; end
        def respond_to_missing?(name, include_all = false); @h.key?(name); end
      end
    )");
    // walk(1) opens a scene walk, in which reader lookups may be reused per class, and walk(0)
    // closes it.
    threadstream_ruby_walk(1);
    run("Pack.sprite_object(Proxy.new({x: 1, y: 2, w: 3, h: 4, r: 9})); Pack.sprite_object(Proxy.new({x: 1, y: 2, w: 3, h: 4, g: 8}))");
    threadstream_ruby_walk(0);
    std::vector<uint8_t> expected = sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.r = 9; });
    const std::vector<uint8_t> second = sprite([](SceneSprite &s) { s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.g = 8; });
    expected.insert(expected.end(), second.begin(), second.end());
    // Each Proxy's own optional reader was found: the first gives r 9 and the second g 8, with
    // nothing carried over from the first object.
    EXPECT_EQ(packed(), expected);
}

// A plain attribute reader (attr_reader, attr_accessor, an alias of one) is
// not called: its variable is read, with no Ruby run and nothing allocated.
// A reader the game wrote is called, on the class or on the object alone, and
// a class changed after a walk (a reader redefined, added or aliased, as a
// reload does) is read through its new methods in the next walk.
TEST_F(RubyPackTest, PlainReadersAreReadDirectlyAndTheGamesOwnAreCalled) {
    // Hero mixes attr_accessor readers with an angle method that logs its calls; Tile has
    // attr_accessor readers only.
    run(R"(
      class Hero
        attr_accessor :x, :y, :w, :h, :path
        attr_reader :calls
        def initialize; @x, @y, @w, @h, @path, @calls = 1, 2, 3, 4, 'a.png', []; end
        def angle; @calls << :angle; 45; end
      end
      class Tile
        attr_accessor :x, :y, :w, :h, :path, :r
        def initialize; @x, @y, @w, @h, @path = 5, 6, 7, 8, 't.png'; end
      end
      $hero = Hero.new
      $tile = Tile.new
    )");
    // Packs inside one walk and returns the bytes, clearing the scene.
    const auto walk = [&](const char *ruby) {
        threadstream_ruby_walk(1);
        run(ruby);
        threadstream_ruby_walk(0);
        return take();
    };
    EXPECT_EQ(walk("Pack.sprite_object($hero)"), sprite([](SceneSprite &s) {
                  s.x = 1, s.y = 2, s.w = 3, s.h = 4, s.path = scene_str("a.png"), s.angle = 45;
              }));
    // Only the written reader ran; the attr_accessor values were read straight from the instance
    // variables.
    EXPECT_EQ(ruby_string(run("$hero.calls.join(' ')")), "angle");

    // Reserves room and fetches the tile before the block that counts allocations, as in the Hash
    // test.
    ASSERT_TRUE(threadstream_claim_space(scene_, 4096));
    const mrb_value tile = run("$tile");
    const size_t live = mrb_->gc.live;
    threadstream_ruby_walk(1);
    {
        mlk_test::AllocFailure no_heap(0);
        PrimitiveKind kind;
        mrb_value exception;
        // pack_element on an object with only attr_accessor readers packs the sprite with no
        // allocation, and PACK_DONE reports that it finished.
        EXPECT_EQ(threadstream_pack_element(mrb_, PRIMITIVE_SPRITE, tile, &kind, &exception), PACK_DONE);
        EXPECT_EQ(no_heap.count(), 0);
    }
    threadstream_ruby_walk(0);
    EXPECT_EQ(mrb_->gc.live, live);
    EXPECT_EQ(take(), sprite([](SceneSprite &s) { s.x = 5, s.y = 6, s.w = 7, s.h = 8, s.path = scene_str("t.png"); }));

    // Reopening Hero turns w into a written reader, points h at x's reader by alias, and adds a
    // plain r. The next walk must see all three changes.
    run(R"(
      class Hero
        def w; @calls << :w; 30; end
        alias_method :h, :x
        attr_reader :r
      end
      $hero.x = 10
      $hero.instance_variable_set(:@r, 9)
    )");
    // h, through the alias, reads @x, which is now 10; w comes from the new method as 30; r reads
    // @r as 9.
    EXPECT_EQ(walk("Pack.sprite_object($hero)"), sprite([](SceneSprite &s) {
                  s.x = 10, s.y = 2, s.w = 30, s.h = 10, s.path = scene_str("a.png"), s.angle = 45, s.r = 9;
              }));
    // The log holds angle from the first walk, then w and angle from the second, in reader order.
    EXPECT_EQ(ruby_string(run("$hero.calls.join(' ')")), "angle w angle");

    // A method of one object alone, and a class whose reader goes back to a plain one.
    run("def $tile.x; 99; end; class Hero; attr_reader :w; end");
    // The tile's x is 99 from its own method; the hero's w is 3 again, and its method is no longer
    // called.
    EXPECT_EQ(walk("Pack.sprite_object($tile); Pack.sprite_object($hero)"), [] {
        std::vector<uint8_t> both =
            sprite([](SceneSprite &s) { s.x = 99, s.y = 6, s.w = 7, s.h = 8, s.path = scene_str("t.png"); });
        const std::vector<uint8_t> hero = sprite([](SceneSprite &s) {
            s.x = 10, s.y = 2, s.w = 3, s.h = 10, s.path = scene_str("a.png"), s.angle = 45, s.r = 9;
        });
        both.insert(both.end(), hero.begin(), hero.end());
        return both;
    }());
}

// One atlas entry holds seven variants. A variant whose scale_enum equals scene_view.texture_scale
// replaces the path, and records its scale_enum, in every packer and in draw_sprite.
TEST_F(RubyPackTest, HdTiersReplaceThePathOfEveryForm) {
    TextureAtlasValue entry{};
    const char *files[TEXTURE_ATLAS_TIERS] = {"hero.png", "hero@125.png", "hero@150.png", "hero@200.png",
                                              "hero@250.png", "hero@300.png", "hero@400.png"};
    const int64_t enums[TEXTURE_ATLAS_TIERS] = {100, 125, 150, 200, 250, 300, 400};
    for (int i = 0; i < TEXTURE_ATLAS_TIERS; ++i) {
        entry.variants[i].path = files[i];
        entry.variants[i].scale_enum = enums[i];
    }
    // The same entry is stored under a second key, for the substring row below.
    ASSERT_EQ(texture_atlas_map_put("hero.png", &entry), 1);
    ASSERT_EQ(texture_atlas_map_put("sprites/heroes/knight_walk_cycle.png", &entry), 1);
    struct Case {
        int32_t texture_scale;
        const char *ruby;
        const char *path;
        int32_t scale_enum;
    };
    // 175 matches no tier and 'other.png' has no entry, so in both the path stays and scale_enum
    // is 100; a Symbol path is never looked up. The last row's 36 bytes are exactly
    // 'sprites/heroes/knight_walk_cycle.png', so the lookup must go by length and not by a
    // terminator.
    const Case cases[] = {
        {200, "Pack.sprite_hash({path: 'hero.png'})", "hero@200.png", 200},
        {400, "Pack.sprite_strict(VEX::StrictEntity.new({path: 'hero.png'}))", "hero@400.png", 400},
        {125, "Pack.sprite_object(Prim.new({w: 1, path: 'hero.png'}))", "hero@125.png", 125},
        {150, "$draw.draw_sprite(0, 0, 0, 0, 'hero.png')", "hero@150.png", 150},
        {175, "Pack.sprite_hash({path: 'hero.png'})", "hero.png", 100},   // not a tier
        {200, "Pack.sprite_hash({path: 'other.png'})", "other.png", 100}, // no entry
        {200, "Pack.sprite_hash({path: :'hero.png'})", "hero.png", 100},  // only Strings are looked up
        // A long substring shares its parent's bytes and is not terminated where it ends.
        {200, "Pack.sprite_hash({path: 'sprites/heroes/knight_walk_cycle.png.backup'[0, 36]})", "hero@200.png", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ruby);
        // texture_scale is read when packing, so each row sets it first.
        scene_view.texture_scale = c.texture_scale;
        run(c.ruby);
        SceneSprite got;
        // Each record starts with its tag, which is read before the sprite fields.
        ASSERT_EQ(threadstream_unpack_int(scene_), SCENE_TAG_SPRITE);
        ASSERT_EQ(scene_read_Sprite(scene_, &got), 1);
        EXPECT_STREQ(got.path.bytes, c.path);
        EXPECT_EQ(got.scale_enum, c.scale_enum);
        clear();
        // Rewinds the reader so the next row's record is read from the start.
        scene_->read_pos = 0;
    }
}

// --- labels --------------------------------------------------------------------

class LabelTable : public RubyPackTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(LabelTable, PacksTheCommand) {
    run(GetParam().ruby);
    EXPECT_EQ(packed(), GetParam().expected);
}

// An Integer or Symbol text becomes its digits or name, other objects show their to_s even inside
// a Hash, a to_s returning nil gives a null text, and a font that is not a String is dropped.
// Fields that are not numbers take their defaults, and alignment 2.9 truncates to 2. z is never
// packed, whether it comes from a Hash or a z reader. An anchor sets its has_ flag even when it is
// not a number: 'top' sets has_anchor_y and leaves anchor_y at its default.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTable,
    ::testing::Values(
        PackCase{"plain", "Pack.label_hash({x: 10, y: 20, text: 'Hi'})",
                 label([](SceneLabel &l) { l.x = 10, l.y = 20, l.text = scene_str("Hi"); })},
        PackCase{"integer_text", "Pack.label_hash({text: 42})", label([](SceneLabel &l) { l.text = scene_str("42"); })},
        PackCase{"nil_text", "Pack.label_hash({text: nil})", label([](SceneLabel &) {})},
        PackCase{"missing_text", "Pack.label_hash({x: 1})", label([](SceneLabel &l) { l.x = 1; })},
        PackCase{"symbol_text", "Pack.label_hash({text: :go})", label([](SceneLabel &l) { l.text = scene_str("go"); })},
        PackCase{"text_with_zero_byte", "Pack.label_hash({text: \"a\\0b\"})",
                 label([](SceneLabel &l) { l.text = SceneStr{"a\0b", 3}; })},
        // Any other text shows its to_s, in a Hash as in an object.
        PackCase{"object_text_in_a_hash", "Pack.label_hash({text: [1, :a]})",
                 label([](SceneLabel &l) { l.text = scene_str("[1, :a]"); })},
        PackCase{"object_text_in_an_object", "Pack.label_object(Prim.new({text: [1, :a]}))",
                 label([](SceneLabel &l) { l.text = scene_str("[1, :a]"); })},
        PackCase{"to_s_returning_nil", "o = Object.new; def o.to_s; nil; end; Pack.label_object(Prim.new({text: o}))",
                 label([](SceneLabel &l) { l.text = scene_str(nullptr); })},
        PackCase{"font", "Pack.label_hash({text: 'a', font: 'fonts/x.ttf'})",
                 label([](SceneLabel &l) { l.text = scene_str("a"), l.font = scene_str("fonts/x.ttf"); })},
        PackCase{"font_of_wrong_type", "Pack.label_hash({text: 'a', font: 12})",
                 label([](SceneLabel &l) { l.text = scene_str("a"); })},
        PackCase{"invisible", "Pack.label_hash({text: 'a', a: 0})", {}},
        PackCase{"defaults_for_non_numbers",
                 "Pack.label_hash({size_enum: 'x', alignment_enum: :c, r: '1', g: nil, b: [], a: nil, "
                 "vertical_alignment_enum: false, blendmode_enum: 'add', size_px: true})",
                 label([](SceneLabel &) {})},
        PackCase{"numbers",
                 "Pack.label_hash({x: 1.5, y: -2, z: 3, size_enum: 4, alignment_enum: 2.9, r: 1, g: 2, b: 3, a: 4, "
                 "vertical_alignment_enum: 0, blendmode_enum: 3, size_px: 18})",
                 label([](SceneLabel &l) {
                     // z is carried by the format but drawn by nobody: it is not read.
                     l.x = 1.5f, l.y = -2, l.size_enum = 4, l.alignment_enum = 2, l.r = 1, l.g = 2, l.b = 3;
                     l.a = 4, l.vertical_alignment_enum = 0, l.blendmode_enum = 3, l.size_px = 18;
                 })},
        PackCase{"anchors", "Pack.label_hash({anchor_x: 0.5, anchor_y: 'top'})",
                 label([](SceneLabel &l) { l.has_anchor_x = 1, l.anchor_x = 0.5f, l.has_anchor_y = 1; })},
        PackCase{"object_without_z", "Pack.label_object(Prim.new({x: 1, text: 'a', anchor_x: 0.5}))",
                 label([](SceneLabel &l) { l.x = 1, l.text = scene_str("a"), l.has_anchor_x = 1, l.anchor_x = 0.5f; })},
        PackCase{"object_with_z", "Pack.label_object(PrimWithZ.new({z: 7, text: 'a'}))",
                 label([](SceneLabel &l) { l.text = scene_str("a"); })},
        PackCase{"not_a_hash", "Pack.label_hash(1); Pack.label_hash([1]); Pack.label_hash(nil)", {}}),
    case_name);

// --- lines ---------------------------------------------------------------------

class LineTable : public RubyPackTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(LineTable, PacksTheCommand) {
    run(GetParam().ruby);
    EXPECT_EQ(packed(), GetParam().expected);
}

// Without y2 the end is x + w, y + h and any x2 is ignored, so 1 + 3 = 4 and 2 + 0 = 2. With y2
// the end is x2, y2, and a missing x2 reads 0. A size that is not a number counts as 0. An alpha
// of true is invisible, while nil is visible.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTable,
    ::testing::Values(
        PackCase{"end_from_size", "Pack.line_hash({x: 10, y: 10, w: 100, h: 0})",
                 line([](SceneLine &l) { l.x = 10, l.y = 10, l.x2 = 110, l.y2 = 10; })},
        PackCase{"y2_without_x2", "Pack.line_hash({x: 10, y: 10, y2: 50})",
                 line([](SceneLine &l) { l.x = 10, l.y = 10, l.x2 = 0, l.y2 = 50; })},
        PackCase{"x2_ignored_without_y2", "Pack.line_hash({x: 1, y: 2, x2: 50, w: 3})",
                 line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 4, l.y2 = 2; })},
        PackCase{"size_of_wrong_types", "Pack.line_hash({x: 1, y: 2, w: '3', h: :h})",
                 line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 1, l.y2 = 2; })},
        // Lines take the alpha test like every primitive: with blending off an
        // invisible line would draw opaque.
        PackCase{"invisible_lines_pack_nothing", "Pack.line_hash({x2: 1, y2: 1, a: 0, blendmode_enum: 0})", {}},
        PackCase{"boolean_alpha_is_invisible", "Pack.line_hash({a: true, r: false, blendmode_enum: '2'})", {}},
        PackCase{"wrong_types_default", "Pack.line_hash({a: nil, r: false, blendmode_enum: '2'})", line([](SceneLine &) {})},
        PackCase{"object", "Pack.line_object(Prim.new({x: 1, y: 2, x2: 3, y2: 4, r: 5, a: 6, blendmode_enum: 0}))",
                 line([](SceneLine &l) { l.x = 1, l.y = 2, l.x2 = 3, l.y2 = 4, l.r = 5, l.a = 6, l.blendmode_enum = 0; })},
        PackCase{"not_a_hash", "Pack.line_hash('x'); Pack.line_hash(3.5)", {}}),
    case_name);

// --- draw_override and rollback ----------------------------------------------------

TEST_F(RubyPackTest, DrawOverrideIsCalledOnceWithTheDrawObject) {
    // Each object form calls draw_override instead of packing the object's own attributes.
    for (const char *form : {"sprite_object", "label_object", "line_object"}) {
        SCOPED_TRACE(form);
        // An override that draws nothing packs nothing.
        run(std::string("$o = Overrider.new; Pack.") + form + "($o)");
        EXPECT_EQ(packed(), kNothing);
        EXPECT_EQ(mrb_fixnum(run("$o.received.size")), 1);
        // The argument is the Draw object itself, $draw.
        EXPECT_TRUE(mrb_test(run("$o.received[0].equal?($draw)")));
        // What the override draws is packed, and nothing else.
        run(std::string("$o = Overrider.new { |d| d.draw_solid(1, 2, 3, 4, 5, 6, 7, 8) }; Pack.") + form + "($o)");
        // The solid the override drew is the only record.
        SceneSolid solid = defaults(scene_default_Solid);
        solid.x = 1, solid.y = 2, solid.w = 3, solid.h = 4, solid.r = 5, solid.g = 6, solid.b = 7, solid.a = 8;
        EXPECT_EQ(take(), written(scene_write_Solid, solid));
    }
}

// The Draw object is read when an override is called, so one made after
// start-up (or replaced) is the one handed out.
TEST_F(RubyPackTest, DrawOverrideGetsTheCurrentDrawObject) {
    // Replaces the Draw object after set-up; the override must receive the new one.
    threadstream_ruby_set_draw(run("$other = FFI::Draw.new"));
    run("$o = Overrider.new; Pack.sprite_object($o)");
    EXPECT_TRUE(mrb_test(run("$o.received[0].equal?($other)")));
}

// A Ruby exception in the middle of a primitive leaves no part of it (or of
// what its override drew) in the scene; commands before it stay.
TEST_F(RubyPackTest, AnExceptionRollsTheCommandBack) {
    // The rows raise from an early reader, a late reader, a missing reader, a to_s, an override
    // after it has drawn, and an override nested inside another.
    struct Case {
        const char *name;
        const char *primitive;
        const char *packer;
    };
    const Case cases[] = {
        {"sprite reader", "Prim.new({w: 1, h: 1, angle: -> { raise 'boom' }})", "sprite_object"},
        {"late sprite reader", "Prim.new({w: 1, h: 1, anchor_y: -> { raise 'boom' }})", "sprite_object"},
        {"missing reader", "Object.new", "sprite_object"},
        {"label reader", "Prim.new({x: 1, anchor_y: -> { raise 'boom' }})", "label_object"},
        {"label to_s", "o = Object.new; def o.to_s; raise 'boom'; end; Prim.new({text: o})", "label_object"},
        {"line reader", "Prim.new({x: 1, blendmode_enum: -> { raise 'boom' }})", "line_object"},
        {"override", "Overrider.new { |d| d.draw_solid(1, 1, 1, 1, 1, 1, 1, 1); d.draw_label(0, 0, 'x', 0, 0, 0, 0, 0, 1, nil); raise 'boom' }",
         "sprite_object"},
        {"nested override", "Overrider.new { |d| Pack.label_object(Overrider.new { |e| e.draw_solid(1, 1, 1, 1, 1, 1, 1, 1); raise 'boom' }) }",
         "line_object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // A border is packed first and must survive every rollback.
        run("$draw.draw_border(9, 9, 9, 9, 9, 9, 9, 9)");
        const std::vector<uint8_t> before = packed();
        // Object.new lacks the required readers, so it raises NoMethodError; every other row
        // raises RuntimeError.
        EXPECT_EQ(run_raising(std::string("$p = (") + c.primitive + "); Pack." + c.packer + "($p)"),
                  std::string(c.name) == "missing reader" ? "NoMethodError" : "RuntimeError");
        // The scene is exactly as it was before the failing primitive.
        EXPECT_EQ(packed(), before);
        // The scene goes on normally afterwards.
        run("Pack.line_hash({x: 1})");
        // A line packed after the rollback adds exactly one default line record, so the scene
        // keeps working from the restored size.
        EXPECT_EQ(scene_->size, before.size() + line([](SceneLine &) {}).size());
    }
}

// The walk calls the object forms under its own protection, with no Ruby
// frame around them: the exception comes back to it and the scene is intact.
TEST_F(RubyPackTest, AnExceptionUnderTheTicksProtectionRollsBackToo) {
    // The override draws a border and then raises; it is run under mrb_protect_error with no Ruby
    // frame around it.
    const mrb_value primitive = run("$keep = Overrider.new { |d| d.draw_border(1, 1, 1, 1, 1, 1, 1, 1); raise 'boom' }");
    run("$draw.draw_solid(1, 1, 1, 1, 1, 1, 1, 1)");
    const std::vector<uint8_t> before = packed();
    mrb_bool raised = FALSE;
    mrb_value exc = mrb_protect_error(
        mrb_,
        [](mrb_state *mrb, void *ud) {
            threadstream_pack_sprite_object(mrb, *static_cast<mrb_value *>(ud));
            return mrb_nil_value();
        },
        const_cast<mrb_value *>(&primitive), &raised);
    // The exception comes back to the caller, mrb->exc is cleared, and the scene keeps only the
    // earlier solid.
    EXPECT_TRUE(raised);
    EXPECT_STREQ(mrb_obj_classname(mrb_, exc), "RuntimeError");
    EXPECT_EQ(mrb_->exc, nullptr);
    EXPECT_EQ(packed(), before);
}

// With no current scene, or with the scene in error, every packer returns at once: no reader or
// override runs and nothing is written.
TEST_F(RubyPackTest, NothingIsPackedWithoutAScene) {
    current_scene_stream = nullptr;
    run("$o = Overrider.new; $p = Prim.new({w: 1, h: 1})");
    run("Pack.sprite_hash({x: 1}); Pack.sprite_object($p); Pack.sprite_strict(VEX::StrictEntity.new({x: 1})); "
        "Pack.label_hash({text: 'a'}); Pack.label_object($p); Pack.line_hash({x: 1}); Pack.line_object($o)");
    EXPECT_EQ(mrb_fixnum(run("$p.calls.size + $o.received.size")), 0);  // and no Ruby is run for it
    current_scene_stream = scene_;
    scene_->error = 1;
    run("Pack.sprite_hash({x: 1}); Pack.sprite_object($p); Pack.line_object($o)");
    EXPECT_EQ(mrb_fixnum(run("$p.calls.size + $o.received.size")), 0);
    EXPECT_EQ(scene_->size, 0u);
}

// --- equivalence of the forms ---------------------------------------------------------

struct EquivalenceCase {
    const char *name;
    const char *attributes;  // a Ruby Hash literal
    bool hd;
};

std::string equivalence_name(const ::testing::TestParamInfo<EquivalenceCase> &info) { return info.param.name; }

// Base for the equivalence suites. Each parameter is an attribute Hash, optionally with an HD
// atlas entry, packed through every form of one primitive.
class Equivalence : public RubyPackTest, public ::testing::WithParamInterface<EquivalenceCase> {
protected:
    void SetUp() override {
        RubyPackTest::SetUp();
        // Every variant of 'sprites/hero.png' is 'hd/hero.png' at 250, so at texture_scale 300
        // each form must put in the same replacement.
        if (GetParam().hd) {
            TextureAtlasValue entry{};
            for (int i = 0; i < TEXTURE_ATLAS_TIERS; ++i) {
                entry.variants[i].path = "hd/hero.png";
                entry.variants[i].scale_enum = 250;
            }
            texture_atlas_map_put("sprites/hero.png", &entry);
            scene_view.texture_scale = 300;
        }
        // $attrs holds the case's attribute Hash for every form.
        run(std::string("$attrs = ") + GetParam().attributes);
    }
    // Packs with each form in turn; every form must produce the same bytes.
    void expect_same(const std::vector<std::string> &forms) {
        // An empty first means no form has run yet; every form must pack something, so the first
        // one always sets it.
        std::vector<uint8_t> first;
        for (const std::string &form : forms) {
            SCOPED_TRACE(form);
            run(form);
            const std::vector<uint8_t> got = take();
            EXPECT_FALSE(got.empty());
            if (first.empty()) {
                first = got;
            } else {
                EXPECT_EQ(got, first);
            }
        }
    }
};

// Three fixtures, so each kind of primitive gets its own parameter list.
class SpriteEquivalence : public Equivalence {};
class LabelEquivalence : public Equivalence {};
class LineEquivalence : public Equivalence {};

TEST_P(SpriteEquivalence, EveryFormPacksTheSameBytes) {
    // Seven forms of one sprite: the Hash, open and strict entities, an object with written
    // readers, one with attr_accessor readers, positional draw_sprite_5 in SPRITE_ARGS order, and
    // draw_sprite_hash.
    expect_same({"Pack.sprite_hash($attrs)", "Pack.sprite_open(VEX::OpenEntity.new($attrs))",
                 "Pack.sprite_strict(VEX::StrictEntity.new($attrs))", "Pack.sprite_object(Prim.new($attrs))",
                 "Pack.sprite_object(Plain.new($attrs))",
                 "$draw.draw_sprite_5(*$attrs.values_at(*SPRITE_ARGS))", "$draw.draw_sprite_hash($attrs)"});
}

// odd_values mixes -0.0, overflowing and fractional numbers, nil, a String and a 0 flip, and every
// form must convert them alike.
INSTANTIATE_TEST_SUITE_P(
    Forms, SpriteEquivalence,
    ::testing::Values(
        EquivalenceCase{"every_attribute",
                        "{x: 10.5, y: 20, w: 32, h: 48, path: 'sprites/hero.png', angle: 45, a: 200, r: 10, g: 20, "
                        "b: 30, tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, flip_horizontally: true, "
                        "flip_vertically: true, angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 5, "
                        "source_y: 6, source_w: 7, source_h: 8, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1}",
                        false},
        EquivalenceCase{"every_attribute_hd",
                        "{x: 10.5, y: 20, w: 32, h: 48, path: 'sprites/hero.png', angle: 45, a: 200, r: 10, g: 20, "
                        "b: 30, tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, flip_horizontally: true, "
                        "flip_vertically: true, angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 5, "
                        "source_y: 6, source_w: 7, source_h: 8, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1}",
                        true},
        EquivalenceCase{"few_attributes", "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/hero.png'}", false},
        EquivalenceCase{"few_attributes_hd", "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/hero.png'}", true},
        EquivalenceCase{"odd_values",
                        "{x: -0.0, y: 1e30, w: 2**33, h: 3.99, path: 'p', a: 1.5, r: nil, g: '7', "
                        "flip_horizontally: 0, flip_vertically: nil, blendmode_enum: 9.9}",
                        false}),
    equivalence_name);

TEST_P(LabelEquivalence, EveryFormPacksTheSameBytes) {
    // Four label forms; LABEL_ARGS gives draw_label_5's positional order.
    expect_same({"Pack.label_hash($attrs)", "Pack.label_object(Prim.new($attrs))", "Pack.label_object(Plain.new($attrs))",
                 "$draw.draw_label_5(*$attrs.values_at(*LABEL_ARGS))"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LabelEquivalence,
    ::testing::Values(
        EquivalenceCase{"every_attribute",
                        "{x: 1, y: 2, text: 'Score: 10', font: 'fonts/a.ttf', size_enum: 3, alignment_enum: 1, r: 4, "
                        "g: 5, b: 6, a: 7, vertical_alignment_enum: 0, blendmode_enum: 3, size_px: 22, "
                        "anchor_x: 0.5, anchor_y: 0.25}",
                        false},
        EquivalenceCase{"few_attributes", "{x: 1, y: 2, text: \"bin\\0ary\"}", false},
        EquivalenceCase{"one_anchor", "{x: 1.5, text: '', anchor_y: 1, size_enum: 2.5}", false}),
    equivalence_name);

TEST_P(LineEquivalence, EveryFormPacksTheSameBytes) {
    // Four line forms; LINE_ARGS gives draw_line_2's positional order. An end taken from the
    // position alone must come out the same in each.
    expect_same({"Pack.line_hash($attrs)", "Pack.line_object(Prim.new($attrs))", "Pack.line_object(Plain.new($attrs))",
                 "$draw.draw_line_2(*$attrs.values_at(*LINE_ARGS))"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineEquivalence,
    ::testing::Values(
        EquivalenceCase{"every_attribute", "{x: 1, y: 2, x2: 3, y2: 4, r: 5, g: 6, b: 7, a: 8, blendmode_enum: 0}",
                        false},
        EquivalenceCase{"end_from_position", "{x: 1, y: 2, r: 1, g: 2, b: 3, a: 255}", false},
        EquivalenceCase{"floats", "{x: 0.5, y: 2.25, x2: -3, y2: 4.75, r: 250.9}", false}),
    equivalence_name);

// --- the rectangle reader -------------------------------------------------------------

// Geometry reads rectangles with the packers' rules; the reader is called
// from Ruby here, as the geometry functions call it.
class RectReader : public RubyPackTest {
protected:
    void SetUp() override {
        RubyPackTest::SetUp();
        threadstream_ruby_set_entity_classes(mrb_class_get_under(mrb_, mrb_module_get(mrb_, "VEX"), "OpenEntity"),
                                             mrb_class_get_under(mrb_, mrb_module_get(mrb_, "VEX"), "StrictEntity"));
        RClass *m = mrb_define_module(mrb_, "Rect");
        mrb_define_module_function(
            mrb_, m, "read",
            [](mrb_state *mrb, mrb_value) {
                mrb_value object;
                mrb_get_args(mrb, "o", &object);
                RubyRect r;
                threadstream_read_rect(mrb, object, &r);
                // The six values as read, nil where absent, in the order x, y, w, h, anchor_x,
                // anchor_y.
                const mrb_value values[] = {r.x, r.y, r.w, r.h, r.anchor_x, r.anchor_y};
                return mrb_ary_new_from_values(mrb, 6, values);
            },
            MRB_ARGS_REQ(1));
    }
    // Returns the inspect text of the array, for example "[1, 2, nil, nil, nil, nil]".
    std::string read(const std::string &form) { return ruby_string(run("Rect.read(" + form + ").inspect")); }
};

TEST_F(RectReader, EveryShapeReadsTheSameSixValues) {
    run("$attrs = { x: 10.5, y: -2, w: 32, h: 48, anchor_x: 0.5, anchor_y: 1, path: 'p', r: 9 }");
    const char *const forms[] = {
        "$attrs",
        "VEX::OpenEntity.new($attrs)",
        "VEX::StrictEntity.new($attrs)",
        "Prim.new($attrs)",
        "Plain.new($attrs)",
    };
    for (const char *form : forms) {
        // The Hash, both entities and both object kinds give the same rectangle; path and r are
        // not part of it.
        EXPECT_EQ(read(form), "[10.5, -2, 32, 48, 0.5, 1]") << form;
    }
    // Arrays by position: a marked one as its kind lays it out, an unmarked one as a solid.
    run(R"(
      module SpriteMarker; def primitive_marker; :sprite; end; end
      module LineMarker; def primitive_marker; :line; end; end
    )");
    // An unmarked Array is read as a solid: x, y, w and h at indexes 0 to 3, and the anchors at 9
    // and 10.
    EXPECT_EQ(read("[1, 2, 3, 4, 0, 0, 0, 255, 1, 0.5, 0.25]"), "[1, 2, 3, 4, 0.5, 0.25]");
    // A sprite-marked Array has its anchors at indexes 23 and 24, after the sprite fields.
    EXPECT_EQ(read("[1, 2, 3, 4, 'p', 0, 255, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0, 0, 1, 0.5, 0.25]"
                   ".extend(SpriteMarker)"),
              "[1, 2, 3, 4, 0.5, 0.25]");
    // A line-marked Array gives only x and y.
    EXPECT_EQ(read("[1, 2, 3, 4].extend(LineMarker)"), "[1, 2, nil, nil, nil, nil]");
    EXPECT_EQ(read("[1, 2]"), "[1, 2, nil, nil, nil, nil]");
    // Missing values are nil; a Hash's default proc is not run.
    EXPECT_EQ(read("Hash.new { |h, k| raise 'ran' }.merge(x: 1)"), "[1, nil, nil, nil, nil, nil]");
}

// Only x, y, w, h, anchor_x and anchor_y are asked, in that order; r and path are not.
TEST_F(RectReader, ObjectsAreAskedOnlyForTheRectangleReaders) {
    run("$p = Prim.new(x: 1, y: 2, w: 3, h: 4, anchor_x: 0.5, r: 7, path: 'p')");
    EXPECT_EQ(read("$p"), "[1, 2, 3, 4, 0.5, nil]");
    EXPECT_EQ(ruby_string(run("$p.calls.inspect")), "[:x, :y, :w, :h, :anchor_x, :anchor_y]");
    // Without anchor readers the anchors are nil; without a size reader, NoMethodError.
    run("class Point2; def x; 1; end; def y; 2; end; end; class Box2 < Point2; def w; 3; end; def h; 4; end; end");
    // Without anchor readers the anchors are nil. Point2 lacks w and h, so reading it raises, and
    // an exception from a reader passes through unchanged.
    EXPECT_EQ(read("Box2.new"), "[1, 2, 3, 4, nil, nil]");
    EXPECT_EQ(run_raising("Rect.read(Point2.new)"), "NoMethodError");
    EXPECT_EQ(run_raising("Rect.read(Prim.new(x: 1, y: -> { raise ArgumentError }, w: 1, h: 1))"), "ArgumentError");
    // Plain attribute readers beside one the game wrote, and beside a missing one.
    run(R"(
      class Mixed; attr_reader :x, :y, :h; def initialize; @x, @y, @h = 1, 2, 4; end; def w; 30; end; end
      class NoWidth; attr_reader :x, :y, :h; end
    )");
    // Mixed's written w is called beside its plain readers; NoWidth lacks w and raises.
    EXPECT_EQ(read("Mixed.new"), "[1, 2, 30, 4, nil, nil]");
    EXPECT_EQ(run_raising("Rect.read(NoWidth.new)"), "NoMethodError");
}

}  // namespace

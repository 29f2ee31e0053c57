// A game frame's outputs and inputs as the game sees them: collection
// lifetimes, what a push accepts, keyboard and mouse flags frame by frame,
// and the state object.
#include <string>
#include <vector>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class GameFrame : public RuntimeHarness {};

// The lambda pushes only on tick 0, the tick start_game runs, so the frame after it shows which
// outputs outlive their frame.
TEST_F(GameFrame, OutputsLiveForTheirFrameAndStaticOnesStay) {
    boot();
    ruby("$on_tick = lambda do |args|\n"
         "  next unless args.state.tick_count == 0\n"
         "  args.outputs.sprites << { x: 1, y: 1, w: 1, h: 1, path: 'a.png' }\n"
         "  args.outputs.static_sprites << { x: 2, y: 2, w: 1, h: 1, path: 'b.png' }\n"
         "  args.outputs[:rt].solids << { x: 0, y: 0, w: 5, h: 5 }\n"
         "  args.outputs.background_color = [0, 0, 0]\n"
         "end");
    start_game();
    // The probe lists the targets of this frame's passes, then the counts of per-frame and static
    // sprites, then the background; it reads state left by the last frame that ran.
    const char *probe = "o = $args.outputs; [$vex.passes.map(&:target), o.sprites.length, o.static_sprites.length, o.background_color]";
    // The render target's pass comes before the main pass, whose target is nil, and the
    // three-value background reads back with alpha 255 added.
    EXPECT_EQ(ruby(probe), "[[\"rt\", nil], 1, 1, [0, 0, 0, 255]]");
    EXPECT_NE(last_scene().find("path=\"b.png\""), std::string::npos) << last_scene();
    frames(1);
    // Nothing is pushed on tick 1, so the :rt pass is gone, per-frame sprites are emptied and the
    // background returns to the 230 grey default, while the static sprite is still counted and
    // drawn.
    EXPECT_EQ(ruby(probe), "[[nil], 0, 1, [230, 230, 230, 255]]");
    EXPECT_EQ(last_scene().find("path=\"a.png\""), std::string::npos) << last_scene();
    EXPECT_NE(last_scene().find("path=\"b.png\""), std::string::npos) << last_scene();
    // outputs.clear also empties the static collections; the count is read after a frame has run.
    ruby("$args.outputs.clear");
    frames(1);
    EXPECT_EQ(ruby("$args.outputs.static_sprites.length"), "0");
}

// One row of the push table: name becomes the test's suffix, and ruby runs with o already bound to
// $args.outputs.
struct PushCase {
    const char *name;
    const char *ruby;
    const char *expected;  // inspect text, or the start of "raised: ..."
};

class OutputsPush : public RuntimeHarness, public ::testing::WithParamInterface<PushCase> {};

TEST_P(OutputsPush, AcceptsPrimitivesAndRejectsWhatItCannotDraw) {
    boot();
    // The case's code uses o, so the binding is put on its own line ahead of it.
    const std::string got = ruby(std::string("o = $args.outputs\n") + GetParam().ruby);
    // Only the start of the result is compared, so an error row can give just the opening of a
    // long message; a result shorter than expected is compared whole and fails.
    EXPECT_EQ(got.substr(0, std::string(GetParam().expected).size()), GetParam().expected) << got;
}

// Seven array values stop at blue, so the solid's a reads nil; in LabelArrayWithoutEnums the three
// numbers after the text are read as r, g and b, so size_enum keeps 0.
INSTANTIATE_TEST_SUITE_P(
    Lark, OutputsPush,
    ::testing::Values(
        PushCase{"ArraySolidIsMarked", "o.solids << [100, 100, 50, 50, 255, 0, 0]; s = o.solids[0]; [s.primitive_marker, s.r, s.a]",
                 "[:solid, 255, nil]"},
        PushCase{"NestedListsFlatten", "o.sprites << [[{ path: 'a' }], [{ path: 'b' }, { path: 'c' }]]; o.sprites.length", "3"},
        PushCase{"NilIsIgnored", "o.labels << nil; o.labels << false; o.labels.length", "0"},
        PushCase{"LabelArrayWithoutEnums", "o.labels << [1, 2, 't', 255, 0, 0]; l = o.labels[0]; [l.r, l.size_enum]", "[255, 0]"},
        PushCase{"MarkedArrayInPrimitives", "o.primitives << [1, 2, 3, 4].solid; o.primitives[0].primitive_marker", ":solid"},
        PushCase{"UnmarkedArrayInPrimitives", "o.primitives << [1, 2, 3, 4]",
                 "raised: * ERROR:\nCannot add [1, 2, 3, 4] to outputs.(primitives|debug|reserved).\n\nAuto-guessing"},
        PushCase{"SymbolMarkedArrayInPrimitives", "o.primitives << [:solid, 1, 2, 3, 4]",
                 "raised: * ERROR:\nCannot add [:solid, 1, 2, 3, 4] to outputs.(primitives|debug|reserved).\n\nThe symbol marker"},
        PushCase{"Reassignment", "o.solids = []", "raised: * ERROR:\nThe solids property on outputs no longer supports\n"},
        PushCase{"BackgroundNeedsThreeOrFour", "o.background_color = [1, 2]",
                 "raised: * ERROR: Failed to set background_color for Output.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One row: push becomes the body of the tick lambda, and drawn must appear somewhere in the
// frame's scene text.
struct DrawCase {
    const char *name;
    const char *push;   // Ruby run in the game's tick, with args
    const char *drawn;  // a line of the frame's scene text
};

class DrawnPrimitive : public RuntimeHarness, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawnPrimitive, ReachesTheSceneWithItsAttributes) {
    boot();
    // The tick lambda is installed before start_game, so the push is already in the first frame,
    // whose scene last_scene returns.
    ruby(std::string("$on_tick = lambda { |args| ") + GetParam().push + " }");
    start_game();
    // This is a substring search, so a row may stop after the attributes it cares about, as
    // LineObjectFromSize does.
    EXPECT_NE(last_scene().find(GetParam().drawn), std::string::npos) << last_scene();
}

// An attr_line object with x 10, w 5, y 10 and h 0 draws to x2 = 15 and y2 = 10; in ArrayLabel the
// two numbers after the text are size_enum 3 and alignment_enum 1, and the next three are the
// colour.
INSTANTIATE_TEST_SUITE_P(
    Lark, DrawnPrimitive,
    ::testing::Values(
        DrawCase{"ArraySolid", "args.outputs.solids << [10, 20, 30, 40, 255, 0, 0]",
                 "solid x=10 y=20 z=0 w=30 h=40 r=255 g=0 b=0 a=255 blendmode_enum=1 anchor_x=0 anchor_y=0"},
        DrawCase{"HashBorder", "args.outputs.borders << { x: 1, y: 2, w: 3, h: 4, g: 9, anchor_x: 0.5 }",
                 "border x=1 y=2 z=0 w=3 h=4 r=0 g=9 b=0 a=255 blendmode_enum=1 anchor_x=0.5 anchor_y=0"},
        DrawCase{"ArraySprite", "args.outputs.sprites << [5, 6, 7, 8, 's.png', 90]",
                 "sprite path=\"s.png\" x=5 y=6 z=0 w=7 h=8 angle_x=0 angle_y=0 angle=90 r=255"},
        DrawCase{"ArrayLabel", "args.outputs.labels << [1, 2, 'hi', 3, 1, 10, 20, 30]",
                 "label x=1 y=2 z=0 text=\"hi\" font=absent size_enum=3 alignment_enum=1 r=10 g=20 b=30 a=255 "
                 "vertical_alignment_enum=2"},
        DrawCase{"ArrayLine", "args.outputs.lines << [0, 0, 5, 6, 1, 2, 3]", "line x=0 y=0 z=0 x2=5 y2=6 r=1 g=2 b=3 a=255"},
        DrawCase{"LineObjectFromSize",
                 "o = Class.new { attr_line }.new; o.x = 10; o.y = 10; o.w = 5; o.h = 0; args.outputs.primitives << o",
                 "line x=10 y=10 z=0 x2=15 y2=10"},
        DrawCase{"LineInPrimitives", "args.outputs.primitives << { x: 0, y: 0, x2: 10, y2: 10 }", "line x=0 y=0 z=0 x2=10 y2=10"},
        DrawCase{"MarkedHashSolid", "args.outputs.primitives << { x: 1, y: 1, w: 2, h: 2 }.solid!", "solid x=1 y=1 z=0 w=2 h=2"},
        DrawCase{"SpriteObject",
                 "o = Class.new { attr_sprite }.new; o.x = 1; o.y = 2; o.w = 3; o.h = 4; o.path = 'o.png'; "
                 "args.outputs.primitives << o",
                 "sprite path=\"o.png\" x=1 y=2 z=0 w=3 h=4"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each step sends a raw event (97 maps to :a) and then runs one frame; a second key_down while the
// key is held reads as held, not as down again.
TEST_F(GameFrame, KeyIsDownForOneFrameThenHeldThenUp) {
    boot();
    // Each frame appends one row of down, held, up and the key itself; !! turns nil and false into
    // the same printed false.
    ruby("$keys = []; $on_tick = lambda { |args| k = args.inputs.keyboard; $keys << [!!k.key_down.a, !!k.key_held.a, !!k.key_up.a, !!k.a] }");
    start_game();
    const std::vector<std::pair<const char *, const char *>> steps = {
        {"$vex.key_down_raw 97, 0", "[true, false, false, true]"},
        {"$vex.key_down_raw 97, 0", "[false, true, false, true]"},  // the key repeats while held
        {"nil", "[false, true, false, true]"},
        {"$vex.key_up_raw 97, 0", "[false, false, true, false]"},
        {"nil", "[false, false, false, false]"},
    };
    // The event is sent before its frame, and the frame's row is read from the end of $keys.
    for (const auto &[event, seen] : steps) {
        ruby(event);
        frames(1);
        EXPECT_EQ(ruby("$keys.last"), seen) << event;
    }
}

// One row: an SDL key code, a modifier bit mask, and the inspect text expected from sdl_to_key.
struct KeyCase {
    const char *name;
    long code;
    int modifiers;
    const char *names;
};

class KeyNames : public RuntimeHarness, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyNames, MapsSdlKeyCodes) {
    boot();
    const KeyCase &c = GetParam();
    // The code and modifiers are written into the Ruby call as decimal text.
    EXPECT_EQ(ruby("VEX::KeyboardKeys.sdl_to_key(" + std::to_string(c.code) + ", " + std::to_string(c.modifiers) + ")"), c.names);
}

// Modifier 1 adds :shift and turns 49 into :exclamation_point, 0x40 adds :control, 45 yields two
// names, and 0x4000003A yields nil.
INSTANTIATE_TEST_SUITE_P(
    Lark, KeyNames,
    ::testing::Values(KeyCase{"Letter", 97, 0, "[:a]"}, KeyCase{"ShiftedDigit", 49, 1, "[:exclamation_point, :shift]"},
                      KeyCase{"Digit", 49, 0, "[:one]"}, KeyCase{"Enter", 13, 0, "[:enter]"},
                      KeyCase{"Escape", 27, 0, "[:escape]"}, KeyCase{"Space", 32, 0, "[:space]"},
                      KeyCase{"Minus", 45, 0, "[:hyphen, :minus]"}, KeyCase{"LeftArrow", 0x40000050, 0, "[:left]"},
                      KeyCase{"LeftShift", 0x400000E1, 1, "[:shift_left, :shift]"},
                      KeyCase{"ControlC", 99, 0x40, "[:c, :control]"}, KeyCase{"FunctionKey", 0x4000003A, 0, "nil"}),
    [](const auto &info) { return std::string(info.param.name); });

// After a move to (100, 0) and a press, the game reads y as 720; the click is a Hash with zero
// size that is set for one frame only.
TEST_F(GameFrame, MouseUsesTheGamesCoordinatesAndClicksLastOneFrame) {
    boot();
    ruby("$clicks = []; $on_tick = lambda { |args| $clicks << args.inputs.click }");
    start_game();
    ruby("$vex.mouse_move 100, 0; $vex.mouse_button_pressed 1");
    frames(1);
    EXPECT_EQ(ruby("[$args.inputs.mouse.x, $args.inputs.mouse.y, $clicks.last]"),
              "[100, 720, {:x=>100, :y=>720, :w=>0, :h=>0}]");
    frames(1);
    // On the next frame the click is nil, but the button is still reported as down because no
    // release was sent, and previous_click keeps x 100.
    EXPECT_EQ(ruby("[$clicks.last, $args.inputs.mouse.button_left, $args.inputs.mouse.previous_click.x]"), "[nil, true, 100]");
}

TEST_F(GameFrame, StateKeepsAttributesEvenWhenTheGameDefinesAMethodOfTheSameName) {
    // A top-level method is a method of every object; state and Hash
    // attributes of the same name must still read the attribute.
    game_.write("app/main.rb", std::string(kRecordingGame) + "def score; :the_game_method; end\n");
    // start_game runs tick 0, and the two frames after it run ticks 1 and 2, so the score counts
    // to 3.
    boot();
    ruby("$on_tick = lambda { |args| args.state.score ||= 0; args.state.score += 1 }");
    start_game();
    frames(2);
    // The state attribute and its Hash form both read 3, while the bare top-level call still
    // reaches the game's method.
    EXPECT_EQ(ruby("[$args.state.score, $args.state.as_hash[:score], score]"), "[3, 3, :the_game_method]");
    // A Hash reads a key through a method of the same name, and a missing key reads nil.
    EXPECT_EQ(ruby("[{ score: 7 }.score, {}.score]"), "[7, nil]");
    // Reading a state attribute straight from args raises NoMethodError, and the message points to
    // args.state.
    EXPECT_EQ(ruby("$args.state.lives = 3; $args.lives"),
              "raised: * ERROR - :lives method missing on ~VEX::Args~.\n"
              "The method\n  :lives\nwith args\n  []\ndoesn't exist on #<VEX::Args tick_count: 2>.\n"
              "** POSSIBLE SOLUTION - ~args.state.lives~ exists.\n"
              "Did you forget ~.state~ before ~.lives~?\n (NoMethodError)");
}

}  // namespace
}  // namespace mlk_test

// Outputs as a game sees them: what each collection does with each shape of
// primitive, the errors for what cannot be drawn, the frame lifetime of
// collections, render targets and the background, and the exact calls the
// runtime's draw methods make on the Draw object.
#include <sstream>
#include <string>
#include <vector>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// The test game's main.rb: objects, hashes and a draw_override class for each kind of primitive;
// NoY, which has no y; and a tick that records tick_count and calls $on_tick, so tests change
// behaviour without rewriting the file.
const char *kShapesGame = R"RUBY(
$ticks ||= []
class SolidObject
  attr_accessor :x, :y, :w, :h, :r, :g, :b, :a
  def initialize(marker = :solid); @marker = marker; @x, @y, @w, @h, @r, @g, @b = 1, 2, 3, 4, 5, 6, 7; end
  def primitive_marker; @marker; end
end
class SpriteObject
  attr_sprite
  def initialize; @x, @y, @w, @h, @path = 1, 2, 3, 4, "p.png"; end
end
class LabelObject
  attr_label
  def initialize; @x, @y, @text = 1, 2, "hi"; end
end
class LineObject
  attr_line
  def initialize; @x, @y, @x2, @y2 = 1, 2, 3, 4; end
end
class Drawn
  def draw_override(ffi); ffi.draw_solid_3(9, 9, 9, 9, 9, 9, 9, 255, 1, 0, 0); end
end
class NoY
  def x; 1; end
  def w; 1; end
  def h; 1; end
  def primitive_marker; :solid; end
  def to_s; "NoY"; end
end
SOLID = { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7 }
SPRITE = { x: 1, y: 2, w: 3, h: 4, path: "p.png" }
LABEL = { x: 1, y: 2, text: "hi" }
LINE = { x: 1, y: 2, x2: 3, y2: 4 }
def tick args
  $ticks << args.state.tick_count
  $on_tick.call args if $on_tick
end
)RUBY";

// The lines of a scene's last pass (the main outputs), without indentation.
std::string main_pass_body(const std::string &scene) {
    // Lines collected so far for the pass being read.
    std::vector<std::string> lines;
    std::istringstream in(scene);
    std::string line;
    while (std::getline(in, line)) {
        // Indentation is stripped and blank lines are skipped.
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        // Each pass header discards what was collected, so only the last pass in the scene is
        // kept; scene, pass and grid framing lines are never collected.
        if (line.rfind("pass ", 0) == 0) {
            lines.clear();
        } else if (line != "end_pass" && line != "end_passes" && line.rfind("scene ", 0) != 0 &&
                   line.rfind("passes ", 0) != 0 && line.rfind("set_grid ", 0) != 0 &&
                   // The notification bar's logo is the runtime's drawing, not the game's.
                   line.find("path=\"console-logo.png\"") == std::string::npos) {
            lines.push_back(line);
        }
    }
    // Every kept line ends in a newline, matching the k* constants; an empty pass gives "".
    std::string out;
    for (const auto &l : lines) out += l + "\n";
    return out;
}

// The commands expected from the game's shapes; attributes the shape leaves out show their
// defaults, such as a=255, blendmode_enum=1 and, for sprites, -1 tile and source sizes.
const std::string kSolid = "solid x=1 y=2 z=0 w=3 h=4 r=5 g=6 b=7 a=255 blendmode_enum=1 anchor_x=0 anchor_y=0\n";
const std::string kBorder = "border x=1 y=2 z=0 w=3 h=4 r=5 g=6 b=7 a=255 blendmode_enum=1 anchor_x=0 anchor_y=0\n";
const std::string kSprite =
    "sprite path=\"p.png\" x=1 y=2 z=0 w=3 h=4 angle_x=0 angle_y=0 angle=0 r=255 g=255 b=255 a=255 tile_x=0 "
    "tile_y=0 tile_w=-1 tile_h=-1 source_x=0 source_y=0 source_w=-1 source_h=-1 flip_horizontally=0 "
    "flip_vertically=0 angle_anchor_x=0.5 angle_anchor_y=0.5 blendmode_enum=1 scale_enum=100 anchor_x=0 anchor_y=0\n";
const std::string kLabel =
    "label x=1 y=2 z=0 text=\"hi\" font=absent size_enum=0 alignment_enum=0 r=0 g=0 b=0 a=255 "
    "vertical_alignment_enum=2 blendmode_enum=1 size_px=-1 has_anchor_x=0 anchor_x=0 has_anchor_y=0 anchor_y=0\n";
const std::string kLine = "line x=1 y=2 z=0 x2=3 y2=4 r=0 g=0 b=0 a=255 blendmode_enum=1\n";
// The command that Drawn's draw_override makes, with nines and alpha 255.
const std::string kDrawn = "solid x=9 y=9 z=0 w=9 h=9 r=9 g=9 b=9 a=255 blendmode_enum=1 anchor_x=0 anchor_y=0\n";

// The five markings the errors suggest, in the order they are printed.
const char *const kSuggestions[] = {".solid\n", ".label\n", ".sprite\n", ".line\n", ".border\n"};

// Puts the array's text before each marking, as in "[1, 2, 3, 4].solid\n".
std::string suggestions(const std::string &array) {
    std::string out;
    for (const char *s : kSuggestions) out += array + s;
    return out;
}

// One routing row; when error is set, expected is searched for within each log message rather than
// compared whole.
struct RouteCase {
    const char *name;
    const char *collection;
    const char *shape;     // Ruby expression, evaluated inside the game's tick
    std::string expected;  // the main pass's commands, or the exact error text when error is set
    bool error = false;
};

class Routing : public RuntimeHarness, public ::testing::WithParamInterface<RouteCase> {};

// start_game runs tick 0 before the lambda exists; the lambda pushes only on tick 1, the one frame
// run after take_log clears older messages.
TEST_P(Routing, CollectionAndShapeGiveTheCommandOrTheError) {
    const RouteCase &c = GetParam();
    game_.write("app/main.rb", kShapesGame);
    start_game();
    // The shape is wrapped in parentheses so the whole expression is the one operand of <<.
    ruby(std::string("$on_tick = lambda { |args| args.outputs.") + c.collection + " << (" + c.shape +
         ") if args.state.tick_count == 1 }");
    take_log();
    frames(1);
    // A successful push draws exactly the expected commands in the main pass and leaves the game
    // running.
    if (!c.error) {
        EXPECT_EQ(main_pass_body(last_scene()), c.expected) << last_scene();
        EXPECT_EQ(ruby("$vex.paused?"), "false");
        return;
    }
    // Any one message holding the expected text is enough; all messages are kept to be shown on
    // failure.
    bool found = false;
    std::string logged;
    for (const auto &m : take_log()) {
        found = found || m.find(c.expected) != std::string::npos;
        logged += m + "\n";
    }
    EXPECT_TRUE(found) << "no log message holds:\n" << c.expected << "\nlogged:\n" << logged;
    // A push that cannot be drawn pauses the game, and that frame's main pass holds nothing of the
    // game's.
    EXPECT_EQ(ruby("$vex.paused?"), "true");
    EXPECT_EQ(main_pass_body(last_scene()), "");
}

// Each single-kind collection is tried with a Hash, an array, open and strict entities, an object
// and a draw_override object; the mixed collections need a marker or a line's x2/y2 keys, and
// nested lists are flattened into one command per shape.
std::vector<RouteCase> routing_cases() {
    const std::string open = "args.state.new_entity(:thing, ";
    const std::string strict = "args.state.new_entity_strict(:thing, ";
    std::vector<RouteCase> cases = {
        {"SolidsHash", "solids", "SOLID", kSolid},
        {"SolidsArray", "solids", "[1, 2, 3, 4, 5, 6, 7]", kSolid},
        {"SolidsOpenEntity", "solids", "args.state.new_entity(:thing, SOLID)", kSolid},
        {"SolidsStrictEntity", "solids", "args.state.new_entity_strict(:thing, SOLID)", kSolid},
        {"SolidsObject", "solids", "SolidObject.new", kSolid},
        {"SolidsDrawOverride", "solids", "Drawn.new", kDrawn},
        {"BordersHash", "borders", "SOLID", kBorder},
        {"BordersArray", "borders", "[1, 2, 3, 4, 5, 6, 7]", kBorder},
        {"BordersOpenEntity", "borders", "args.state.new_entity(:thing, SOLID)", kBorder},
        {"BordersStrictEntity", "borders", "args.state.new_entity_strict(:thing, SOLID)", kBorder},
        {"BordersObject", "borders", "SolidObject.new(:border)", kBorder},
        {"BordersDrawOverride", "borders", "Drawn.new", kDrawn},
        {"SpritesHash", "sprites", "SPRITE", kSprite},
        {"SpritesArray", "sprites", "[1, 2, 3, 4, 'p.png']", kSprite},
        {"SpritesOpenEntity", "sprites", "args.state.new_entity(:thing, SPRITE)", kSprite},
        {"SpritesStrictEntity", "sprites", "args.state.new_entity_strict(:thing, SPRITE)", kSprite},
        {"SpritesObject", "sprites", "SpriteObject.new", kSprite},
        {"SpritesDrawOverride", "sprites", "Drawn.new", kDrawn},
        {"LabelsHash", "labels", "LABEL", kLabel},
        {"LabelsArray", "labels", "[1, 2, 'hi']", kLabel},
        {"LabelsOpenEntity", "labels", "args.state.new_entity(:thing, LABEL)", kLabel},
        {"LabelsStrictEntity", "labels", "args.state.new_entity_strict(:thing, LABEL)", kLabel},
        {"LabelsObject", "labels", "LabelObject.new", kLabel},
        {"LabelsDrawOverride", "labels", "Drawn.new", kDrawn},
        {"LinesHash", "lines", "LINE", kLine},
        {"LinesArray", "lines", "[1, 2, 3, 4]", kLine},
        {"LinesOpenEntity", "lines", "args.state.new_entity(:thing, LINE)", kLine},
        {"LinesStrictEntity", "lines", "args.state.new_entity_strict(:thing, LINE)", kLine},
        {"LinesObject", "lines", "LineObject.new", kLine},
        {"LinesDrawOverride", "lines", "Drawn.new", kDrawn},
        // The mixed collection goes by each element's marker.
        {"PrimitivesHash", "primitives", "SPRITE", kSprite},
        {"PrimitivesArray", "primitives", "[1, 2, 3, 4, 'p.png'].sprite", kSprite},
        {"PrimitivesOpenEntity", "primitives", "args.state.new_entity(:thing, SPRITE.merge(primitive_marker: :sprite))",
         kSprite},
        {"PrimitivesStrictEntity", "primitives",
         "args.state.new_entity_strict(:thing, SPRITE.merge(primitive_marker: :sprite))", kSprite},
        {"PrimitivesObject", "primitives", "SpriteObject.new", kSprite},
        {"PrimitivesDrawOverride", "primitives", "Drawn.new", kDrawn},
        {"PrimitivesMarkedHashes", "primitives",
         "[SOLID.merge(primitive_marker: :solid), SOLID.merge(primitive_marker: :border), LABEL, LINE]",
         kSolid + kBorder + kLabel + kLine},
        {"PrimitivesLineHashByItsKeys", "primitives", "{ x: 1, y: 2, x2: 3, y2: 4 }", kLine},
        {"DebugLikePrimitives", "debug", "[SOLID.merge(primitive_marker: :solid), LINE]", kSolid + kLine},
        {"ReservedLikePrimitives", "reserved", "[1, 2, 3, 4, 5, 6, 7].border", kBorder},
        {"StaticFormsRouteAlike", "static_lines", "[1, 2, 3, 4]", kLine},
        {"RedSquareKeepsItsMissingAlphaForTheNativeDefault", "solids", "[100, 100, 50, 50, 255, 0, 0]",
         "solid x=100 y=100 z=0 w=50 h=50 r=255 g=0 b=0 a=255 blendmode_enum=1 anchor_x=0 anchor_y=0\n"},
        {"NestedListsFlatten", "sprites", "[[SPRITE], [[1, 2, 3, 4, 'p.png'], SpriteObject.new]]",
         kSprite + kSprite + kSprite},
        {"NilAndFalseAddNothing", "sprites", "[nil, false]", ""},
    };
    // A value that cannot be drawn at all is a mistake in the game, told where it was pushed.
    cases.push_back({"ValuesCannotBeDrawn", "sprites", "[nil, 5, :x, false]",
                     "* ERROR: args.outputs.sprites << 5: an Integer cannot be drawn.", true});
    // An unmarked array in primitives fails, and the message suggests each marking applied to that
    // same array.
    cases.push_back({"UnmarkedArrayInPrimitives", "primitives", "[100, 100, 50, 50, 255, 0, 0]",
                     "* ERROR:\nCannot add [100, 100, 50, 50, 255, 0, 0] to outputs.(primitives|debug|reserved).\n\n"
                     "Auto-guessing the primitive has been deprecated. You need to mark [100, 100, 50, 50, 255, 0, 0] "
                     "explicitly as a primitive. To do so, do one of the following:\n\n" +
                         suggestions("[100, 100, 50, 50, 255, 0, 0]"),
                     true});
    // For an array led by a symbol, the suggestions drop the symbol, giving [1, 2, 3, 4].
    cases.push_back({"SymbolMarkedArrayInPrimitives", "primitives", "[:solid, 1, 2, 3, 4]",
                     "* ERROR:\nCannot add [:solid, 1, 2, 3, 4] to outputs.(primitives|debug|reserved).\n\n"
                     "The symbol marker has been deprecated. You need to remove the symbol and instead do the "
                     "following:\n\n" +
                         suggestions("[1, 2, 3, 4]"),
                     true});
    // A Hash with neither a marker nor line keys cannot be routed, unlike the x2/y2 Hash, which is
    // routed as a line.
    cases.push_back({"UnmarkedHashInPrimitives", "primitives", "{ x: 0, y: 0, w: 10, h: 10 }",
                     "* ERROR:\n{:x=>0, :y=>0, :w=>10, :h=>10}\n\nI don't know how to use the above Hash with SDL's FFI. "
                     "Please\nadd a method on the object called ~primitive_marker~ that\nreturns :solid, :sprite, "
                     ":label, :line, or :border. If the object\nis a Hash, please add { primitive_marker: "
                     ":PRIMITIVE_SYMBOL } to the Hash.\n",
                     true});
    // The message names the object and the kind, lists the contract for that kind, and ends with
    // the underlying NoMethodError text.
    cases.push_back({"ObjectMissingAnAttribute", "solids", "NoY.new",
                     "* ERROR:\nFailed to convert NoY for rendering (solid).\n\n"
                     "A primitive must respond to :primitive_marker, and then subsequently\n"
                     "respond to ALL the methods required for that specific marker:\n\n"
                     "A solid or border responds to: x, y, w, h (optional: r, g, b, a, blendmode_enum, anchor_x, "
                     "anchor_y).\n\nundefined method 'y'",
                     true});
    return cases;
}

// Test names come from each row's name.
INSTANTIATE_TEST_SUITE_P(Lark, Routing, ::testing::ValuesIn(routing_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixture for tests that read the whole scene rather than the main pass alone.
class Outputs : public RuntimeHarness {
protected:
    // One line per pass: target, background and the kinds (and paths) it draws.
    std::string passes_summary() {
        // Builds text such as "\"rt\" 255,255,255,0: solid | absent 0,0,0,255: sprite
        // \"once.png\"".
        std::string out;
        std::istringstream in(last_scene());
        std::string line;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos) continue;
            line = line.substr(start);
            // Returns the text after " name=" up to the next space, or "" when the field is
            // absent; a field at the end of the line runs to its end, because substr clamps the
            // count.
            auto field = [&](const std::string &name) {
                const size_t at = line.find(" " + name + "=");
                if (at == std::string::npos) return std::string();
                const size_t from = at + name.size() + 2;
                return line.substr(from, line.find(' ', from) - from);
            };
            // A pass header opens a segment that is separated from the one before by " | ".
            if (line.rfind("pass ", 0) == 0) {
                out += (out.empty() ? "" : " | ") + field("target") + " " + field("r") + "," + field("g") + "," +
                       field("b") + "," + field("a") + ":";
            } else if (line.rfind("sprite ", 0) == 0 && field("path") != "\"console-logo.png\"") {
                // (the notification bar's logo is the runtime's drawing, not the game's)
                out += " sprite " + field("path");
            } else if (line.rfind("solid ", 0) == 0) {
                out += " solid";
            }
        }
        return out;
    }
};

// Step 1 fills every kind of output, step 2 pushes nothing, and step 3 clears the outputs, so each
// frame shows what survived from the frame before.
TEST_F(Outputs, CollectionsRenderTargetsAndBackgroundLiveAsLongAsTheyShould) {
    game_.write("app/main.rb", kShapesGame);
    start_game();
    ruby(R"RUBY($on_tick = lambda do |args|
      case $step
      when 1
        args.outputs.sprites << SPRITE.merge(path: "once.png")
        args.outputs.static_sprites << SPRITE.merge(path: "kept.png")
        args.outputs[:rt].solids << SOLID
        args.outputs.sprites << SPRITE.merge(path: :rt)
        args.outputs.background_color = [0, 0, 0]
      when 3
        args.outputs.clear
      end
    end)RUBY");
    // Step 1 draws the :rt pass first, with a transparent white background, and in the main pass
    // it draws per-frame sprites ahead of the static one; step 2 keeps only the static sprite on
    // the default grey, and after step 3's clear nothing is drawn.
    const struct {
        int step;
        const char *passes;
    } frames_[] = {
        {1, "\"rt\" 255,255,255,0: solid | absent 0,0,0,255: sprite \"once.png\" sprite \"rt\" sprite \"kept.png\""},
        {2, "absent 230,230,230,255: sprite \"kept.png\""},
        {3, "absent 230,230,230,255:"},
    };
    for (const auto &f : frames_) {
        // $step is set before its frame, because the lambda reads it during the tick.
        ruby("$step = " + std::to_string(f.step));
        frames(1);
        EXPECT_EQ(passes_summary(), f.passes) << "step " << f.step << "\n" << last_scene();
    }
}

// Three values get alpha 255, nil values are dropped ([1, nil, 2, 3, 4] gives [1, 2, 3, 4]), and a
// Hash without a reads as a=255.
TEST_F(Outputs, BackgroundColourAcceptsThreeOrFourValuesOrAHash) {
    start_game();
    const struct {
        const char *value;
        const char *read_back;  // background_color, then the Hash form
    } cases[] = {
        {"[1, 2, 3]", "[[1, 2, 3, 255], {:r=>1, :g=>2, :b=>3, :a=>255}]"},
        {"[1, nil, 2, 3, 4]", "[[1, 2, 3, 4], {:r=>1, :g=>2, :b=>3, :a=>4}]"},
        {"{ r: 9, g: 8, b: 7 }", "[[9, 8, 7, 255], {:r=>9, :g=>8, :b=>7, :a=>255}]"},
        {"{ r: 9, g: 8, b: 7, a: 6 }", "[[9, 8, 7, 6], {:r=>9, :g=>8, :b=>7, :a=>6}]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ruby(std::string("o = $args.outputs; o.background_color = ") + c.value +
                       "; [o.background_color, o.background_color_hash]"),
                  c.read_back)
            << c.value;
    }
    // Each failure names the setting by the pass it was set on, such as
    // args.outputs[:rt].background_color.
    const struct {
        const char *pass;
        const char *value;
        const char *name;  // how the message names the setting
    } failures[] = {
        {"$args.outputs", "[1, 2]", "args.outputs.background_color"},
        {"$args.outputs[:rt]", "'red'", "args.outputs[:rt].background_color"},
        {"$args.outputs", "[1, 2, :x]", "args.outputs.background_color"},
    };
    for (const auto &f : failures) {
        // The value is run through ruby first, so its text in the message matches Ruby's inspect,
        // and 'red' appears quoted.
        const std::string value = ruby(f.value);
        // The message comes back as a Ruby String, so the expected text is passed through
        // inspected before comparing.
        EXPECT_EQ(ruby(std::string("begin; ") + f.pass + ".background_color = " + f.value +
                       "; rescue => e; e.message; end"),
                  inspected(std::string("* ERROR: Failed to set background_color for Output.\n") + "The value given to " +
                            f.name + " was " + value + ".\n" +
                            "~Outputs#background_color must be an ~Array~ with three or four values representing "
                            "the background color's rgba. For example:\n#+begin_src\n  " +
                            f.name + " = [255, 255, 255]\n#+end_src\n"))
            << f.value;
    }
    // The same colour again changes nothing; a failed set keeps the old one.
    EXPECT_EQ(ruby("o = $args.outputs; o.background_color = [1, 2, 3]; h = o.background_color_hash; "
                   "o.background_color = [1, 2, 3]; begin; o.background_color = 5; rescue; end; "
                   "[o.background_color_hash.equal?(h), o.background_color]"),
              "[true, [1, 2, 3, 255]]");
}

TEST_F(Outputs, BackgroundReadsBlackUntilTheGameIsReady) {
    boot();
    // Before start_game, the background reads three zeros with no alpha; once the game is running,
    // it reads the grey default.
    EXPECT_EQ(ruby("$args.outputs.background_color"), "[0, 0, 0]");
    start_game();
    EXPECT_EQ(ruby("$args.outputs.background_color"), "[230, 230, 230, 255]");
}

TEST_F(Outputs, PassesAreBuiltOnlyWithArgs) {
    boot();
    // Without args, Outputs.new raises a RuntimeError.
    EXPECT_EQ(ruby("VEX::Outputs.new(target: :x)"),
              "raised: Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args. (RuntimeError)");
    // The symbol target reads back as the String "x", the given width is kept, and the height
    // defaults to 720.
    EXPECT_EQ(ruby("o = VEX::Outputs.new(args: $args, target: :x, width: 10); [o.target, o.w, o.h, o.background_color]"),
              "[\"x\", 10, 720, [0, 0, 0]]");
    // outputs[:t] and render_target('t') give the same object; transient! returns that object and
    // sets transient.
    EXPECT_EQ(ruby("o = $args.outputs[:t]; [o.equal?($args.render_target('t')), o.transient!.equal?(o), o.transient]"),
              "[true, true, true]");
}

TEST_F(Outputs, ReassignmentLeavesASourceSearchInTheConsole) {
    game_.write("app/main.rb", std::string(kShapesGame) + "# outputs.solids = [] was a mistake here\n");
    start_game();
    // Every collection, static or not, refuses reassignment with the same message.
    for (const char *collection : {"solids", "static_solids", "sprites", "primitives", "reserved", "static_labels"}) {
        EXPECT_EQ(ruby(std::string("begin; $args.outputs.") + collection + " = []; rescue => e; e.message; end"),
                  inspected(std::string("* ERROR:\nThe ") + collection + " property on outputs no longer supports\n" +
                            "reassignment. Please use the << operator instead. Or if you need to\n" +
                            "clear it use the .clear method instead.\n\n"))
            << collection;
    }
    // The first command put into the prompt in a frame stays there; a later frame's replaces it.
    EXPECT_EQ(ruby("$vex.console.current_input_str"), "\"$vex.search_source \\\"outputs.solids =\\\"\"");
    frames(1);
    // After a frame has run, the next failed assignment replaces that search.
    EXPECT_EQ(ruby("begin; $args.outputs.static_solids = []; rescue => e; e.class; end"), "RuntimeError");
    EXPECT_EQ(ruby("$vex.console.current_input_str"), "\"$vex.search_source \\\"outputs.static_solids =\\\"\"");
    take_log();
    // The comment written into main.rb holds "outputs.solids =", so the search finds 1 match and
    // logs one line carrying the file's path.
    EXPECT_EQ(ruby("$vex.search_source 'outputs.solids ='"), "1");
    EXPECT_EQ(count_log("app/main.rb:"), 1);
}

TEST_F(Outputs, MarkingGivesArraysTheReadersOfTheirKind) {
    boot();
    // Each row's code runs through ruby and its result is compared with the row's expected text.
    expect_rows([this](const std::string &code) { return ruby(code); }, {
        // Flattened in place, then read by position.
        {"a = [[1, 2], [3, 4], 255]; [a.solid.equal?(a), a]", "[true, [1, 2, 3, 4, 255]]"},
        {"a = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].solid; "
         "[a.x, a.y, a.w, a.h, a.r, a.g, a.b, a.a, a.blendmode_enum, a.anchor_x, a.anchor_y, a.right, a.top, "
         "a.primitive_marker]",
         "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 6, :solid]"},
        // A path where the colour would be: it is a sprite, and has no red.
        {"a = [1, 2, 3, 4, 'p.png'].border; [a.r, a.primitive_marker]", "[0, :border]"},
        {"a = [1, 2, 3, 4, 'p.png'].line; [a.r, a.x2]", "[0, 3]"},
        {"s = [1, 2, 3, 4, 'p', 5, 6, 7, 8, 9, 10, 11, 12, 13, true, false, 0.1, 0.2, 14, 15, 16, 17, 2, 0.5, 0.6]"
         ".sprite; [s.path, s.angle, s.a, s.r, s.g, s.b, s.tile_x, s.tile_h, s.flip_horizontally, s.angle_anchor_y, "
         "s.source_x, s.source_h, s.blendmode_enum, s.anchor_x, s.anchor_y, s.primitive_marker]",
         "[\"p\", 5, 6, 7, 8, 9, 10, 13, true, 0.2, 14, 17, 2, 0.5, 0.6, :sprite]"},
        {"l = [1, 2, 3, 4, 5, 6, 7, 8, 9].line; [l.x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum, l.primitive_marker]",
         "[3, 4, 5, 6, 7, 8, 9, :line]"},
        {"l = [1, 2, 'hi', 3, 1, 9, 8, 7, 6, 'f.ttf', 0, 2, 0.5, 0.7].label; [l.size_enum, l.alignment_enum, l.r, "
         "l.a, l.font, l.vertical_alignment_enum, l.blendmode_enum, l.anchor_y, l.primitive_marker]",
         "[3, 1, 9, 6, \"f.ttf\", 0, 2, 0.7, :label]"},
        {"l = [1, 2, 'hi', 9, 8, 7].label; l.a = 5; [l.size_enum, l.alignment_enum, l.r, l.b, l, l.font]",
         "[0, 0, 9, 7, [1, 2, \"hi\", 9, 8, 7, 5], nil]"},
        {"[1, 2, 'hi'].label.w", "raised: * ERROR: A label Array has no width; measure its text with "
                                 "~$vex.calcstringbox~.\n (RuntimeError)"},
        // Marked once: a later marking keeps the first kind.
        {"a = [1, 2, 3, 4].solid; a.border; a.primitive_marker", ":solid"},
        {"[1, 2, 3, 4].freeze.solid", "raised: * ERROR: ~Array#mark_as_solid!~ can't mark a frozen Array as a "
                                      "primitive: [1, 2, 3, 4].\n (RuntimeError)"},
    });
    // While $warn_array_primitives is set, three markings log the array warning once.
    take_log();
    ruby("$warn_array_primitives = true; 3.times { [1, 2, 3, 4].solid }; $warn_array_primitives = false");
    EXPECT_EQ(count_log("* ARRAY PRIMITIVE DETECTED AT:"), 1);
}

// The counters are copied inside the tick, right after that frame's pushes; nil adds nothing but
// its push is made.
TEST_F(Outputs, PushesAreCounted) {
    start_game();
    ruby("$on_tick = lambda { |args| args.outputs.solids << [1, 2, 3, 4]; args.outputs.solids << nil; "
         "args.outputs.sprites << [[1, 2, 3, 4, 'a'].sprite, {}]; "
         "$counts = [$perf_counter_outputs_push_count, $perf_counter_primitive_is_array] }");
    frames(1);
    EXPECT_EQ(ruby("$counts"), "[3, 1]");
}

// The runtime's draw methods only route: every shape goes whole to the
// Draw object's native path with its kind (what that path packs is the
// equivalence test's), objects with draw_override draw themselves, and
// screenshots are still converted here. A recorder stands in for the Draw object.
TEST_F(Outputs, DrawMethodsRouteEveryShapeToTheNativePath) {
    // The recorder takes every call through method_missing as "name(args)" and answers respond_to?
    // with true; record swaps it in as $vex's @ffi_draw and, through ensure, puts the real object
    // back even if the block raises.
    game_.write("app/main.rb", kShapesGame);
    start_game();
    ruby(R"RUBY(class DrawRecorder
      def initialize; @calls = []; end
      def calls; @calls; end
      def method_missing(name, *args); @calls << "#{name}(#{args.map(&:inspect).join(', ')})"; nil; end
      def respond_to_missing?(*); true; end
    end
    class Drawn
      def inspect; "drawn"; end
    end
    def record
      real = $vex.ffi_draw
      recorder = DrawRecorder.new
      $vex.instance_variable_set(:@ffi_draw, recorder)
      yield
      recorder.calls
    ensure
      $vex.instance_variable_set(:@ffi_draw, real)
    end)RUBY");
    // Named draw methods pass the shape whole with their own kind, even a draw_override object;
    // draw_primitive takes the kind from the marker, or lets draw_override draw; a screenshot is
    // spread into positional arguments; nil records nothing.
    const struct {
        const char *call;
        const char *recorded;
    } cases[] = {
        {"draw_solid({ x: 1, y: 2, w: 3, h: 4, r: 5 })", "draw_primitive_as(:solid, {:x=>1, :y=>2, :w=>3, :h=>4, :r=>5})"},
        {"draw_border([1, 2, 3, 4].border)", "draw_primitive_as(:border, [1, 2, 3, 4])"},
        {"draw_sprite(SPRITE)", "draw_primitive_as(:sprite, {:x=>1, :y=>2, :w=>3, :h=>4, :path=>\"p.png\"})"},
        {"draw_label([1, 2, 'hi'].label)", "draw_primitive_as(:label, [1, 2, \"hi\"])"},
        {"draw_line(LINE)", "draw_primitive_as(:line, {:x=>1, :y=>2, :x2=>3, :y2=>4})"},
        {"draw_primitive(SOLID.merge(primitive_marker: :border))",
         "draw_primitive_as(:border, {:x=>1, :y=>2, :w=>3, :h=>4, :r=>5, :g=>6, :b=>7, :primitive_marker=>:border})"},
        {"draw_primitive([1, 2, 3, 4].line)", "draw_primitive_as(:line, [1, 2, 3, 4])"},
        {"draw_primitive(Drawn.new)", "draw_solid_3(9, 9, 9, 9, 9, 9, 9, 255, 1, 0, 0)"},
        {"draw_solid(Drawn.new)", "draw_primitive_as(:solid, drawn)"},
        {"draw_screenshot({ path: 's.png', x: 0, y: 0, w: 10, h: 20 })",
         "draw_screenshot(\"s.png\", 0, 0, 10, 20, nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false, nil, "
         "nil, nil, nil, nil, nil)"},
        {"draw_solid(nil); $vex.draw_primitive(nil); $vex.draw_sprite(nil); $vex.draw_label(nil)", ""},
    };
    for (const auto &c : cases) {
        // Calls are joined with spaces, so the nil row expects "".
        EXPECT_EQ(ruby(std::string("args = $args; record { $vex.") + c.call + " }.join(' ')"), inspected(c.recorded))
            << c.call;
    }
    // None of these calls paused the game.
    EXPECT_EQ(ruby("$vex.paused?"), "false");
    // A failure is reported with its kind's contract, keeps its class, and
    // pauses the game instead of reaching the engine.
    EXPECT_EQ(ruby("e = $vex.send(:__conversion_error__, NoY.new, :solid, NoMethodError.new('no y')); "
                   "[e.class, e.message.include?('Failed to convert NoY for rendering (solid)'), "
                   "e.message.include?('A solid or border responds to'), e.message.include?('no y')]"),
              "[NoMethodError, true, true, true]");
    // Called while a frame is packed, as the engine calls it.
    take_log();
    // This time NoY is drawn from inside a tick, while the frame is being packed.
    ruby("$on_tick = lambda { |args| $drew = $vex.draw_solid(NoY.new) }");
    frames(1);
    // The failed draw returns nil, pauses the game and logs the conversion message.
    EXPECT_EQ(ruby("[$drew, $vex.paused?]"), "[nil, true]");
    EXPECT_GE(count_log("Failed to convert NoY for rendering (solid)"), 1);
}

// A nil pass has no target, is not transient and has zero size.
TEST_F(Outputs, EngineFacingPassQueriesAnswerForAnyPass) {
    start_game();
    EXPECT_EQ(ruby("[$vex.target(nil), $vex.render_transient(nil), $vex.render_width(nil), $vex.render_height(nil)]"),
              "[nil, false, 0, 0]");
    // A render target with width 5 keeps the default height of 720.
    EXPECT_EQ(ruby("p = $args.outputs[:rt]; p.width = 5; [$vex.target(p), $vex.render_transient(p), "
                   "$vex.render_width(p), $vex.render_height(p)]"),
              "[\"rt\", false, 5, 720]");
    // After a screenshot is pushed, take_screenshot returns true.
    EXPECT_EQ(ruby("$args.outputs.screenshots << { path: 's.png', x: 0, y: 0, w: 1, h: 1 }; $vex.take_screenshot"),
              "true");
}

}  // namespace
}  // namespace mlk_test

namespace mlk_test {
namespace {

// Mistakes in primitives, each switched on by $mode at a known line.
const char *kMistakesGame = R"RUBY($mode = nil
def tick args
  $ticks ||= []; $ticks << args.state.tick_count
  args.outputs.solids << { x: 10, y: 10, w: "40", h: 40 } if $mode == :solid_w
  args.outputs.labels << { x: "a", y: 100, text: "at zero" } if $mode == :label_x
  args.outputs.static_solids << { x: 0, y: 0, w: 5, h: :tall } if $mode == :static && !$static_done && ($static_done = true)
  args.outputs.sprites << 42 if $mode == :integer
  args.outputs.labels << "hello" if $mode == :string
end
)RUBY";

// One mistake: mode is the value given to $mode, and raises tells whether the game pauses with an
// exported exception or only warns.
struct PrimitiveMistake {
    const char *mode;
    const char *first_line;  // the message's first line
    const char *detail;      // in the same message (or the export, for an exception)
    bool raises;
};

// Non-numeric attributes warn and are drawn as if missing, with the push's place in main.rb; an
// Integer or a String cannot be drawn, so it raises and points to the line in the exception
// export.
const PrimitiveMistake kPrimitiveMistakes[] = {
    {":solid_w",
     "* WARNING: args.outputs.solids: w is \"40\" (a String), not a number; the primitive is drawn as if it had no w.",
     "** Pushed at app/main.rb:4:in tick", false},
    {":label_x",
     "* WARNING: args.outputs.labels: x is \"a\" (a String), not a number; the primitive is drawn as if it had no x.",
     "** Pushed at app/main.rb:5:in tick", false},
    {":static", "* WARNING: args.outputs.static_solids: h is :tall (a Symbol), not a number;", "** Primitive: ", false},
    {":integer", "* ERROR: args.outputs.sprites << 42: an Integer cannot be drawn.", "# *** app/main.rb:7:in tick", true},
    {":string", "* ERROR: args.outputs.labels << \"hello\": a String cannot be drawn.", "# *** app/main.rb:8:in tick",
     true},
};

class PrimitiveMistakes : public RuntimeHarness, public ::testing::WithParamInterface<PrimitiveMistake> {};

// The mistake repeats on each of 30 frames, apart from the static one, which is pushed once, yet
// exactly one log line starts with its first line.
TEST_P(PrimitiveMistakes, AreToldOnceWithTheCollectionTheValueAndThePlace) {
    const PrimitiveMistake &m = GetParam();
    game_.write("app/main.rb", kMistakesGame);
    start_game();
    take_log();
    ruby(std::string("$mode = ") + m.mode);
    frames(30);
    int told = 0;
    std::string message;
    for (const std::string &line : take_log()) {
        if (line.rfind(m.first_line, 0) == 0) {
            ++told;
            message = line;
        }
    }
    EXPECT_EQ(told, 1) << "once, however many frames repeat it";
    EXPECT_EQ(ruby("$vex.paused?"), m.raises ? "true" : "false");
    if (m.raises) {
        // The export begins with "# ", then the message's first line, and holds the source place.
        const std::string exported = game_.read("logs/exceptions/current.txt");
        EXPECT_EQ(exported.rfind("# " + std::string(m.first_line) + "\n", 0), 0u) << exported;
        EXPECT_NE(exported.find(m.detail), std::string::npos) << exported;
    } else {
        EXPECT_NE(message.find(m.detail), std::string::npos) << message;
        // A warning does not stop the game, so ticks run past 25 within the 30 frames.
        EXPECT_EQ(ruby("$ticks.last > 25"), "true") << "the game goes on";
    }
}

// Test names are the modes without their leading colon, "+ 1" skipping it, so ":solid_w" gives
// "solid_w".
INSTANTIATE_TEST_SUITE_P(Outputs, PrimitiveMistakes, ::testing::ValuesIn(kPrimitiveMistakes),
                         [](const ::testing::TestParamInfo<PrimitiveMistake> &info) {
                             return std::string(info.param.mode + 1);
                         });

// A production build draws what it can and says nothing.
class PrimitiveMistakesInProduction : public RuntimeHarness {};

// Production is set both in engine_context and on $vex, and then every mode runs for 10 frames.
TEST_F(PrimitiveMistakesInProduction, StayQuiet) {
    game_.write("app/main.rb", kMistakesGame);
    start_game();
    engine_context.production = 1;
    ruby("$vex.instance_variable_set :@production, true");
    take_log();
    for (const char *mode : {":solid_w", ":label_x", ":static", ":integer", ":string"}) {
        ruby(std::string("$mode = ") + mode);
        frames(10);
    }
    int told = 0;
    // Any log line naming args.outputs counts as a message.
    for (const std::string &line : take_log()) {
        told += line.find("args.outputs.") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(told, 0);
    // Even the Integer and String pushes leave the game running in production.
    EXPECT_EQ(ruby("$vex.paused?"), "false");
    // Production is switched back off, because EXPECT failures do not end the test early.
    engine_context.production = 0;
}

}  // namespace
}  // namespace mlk_test

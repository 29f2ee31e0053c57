// The compact TICK form: the generated tick, the solids sld! makes from its
// parameter lists, the scene's placement, the pixel mode, and the short
// methods staying on the top-level object.
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// The game is a single TICK block that records each tick_count and calls the $on_tick hook, so
// tests can run their own code inside the block each frame.
const char *const kTickGame = R"RUBY(
$ticks ||= []
TICK do |args|
  $ticks << args.state.tick_count
  $on_tick.call args if $on_tick
end
)RUBY";

// Every test starts with this game running; rows checks each (code, expected) pair by evaluating
// the code in the game.
class TickMode : public RuntimeHarness {
protected:
    void SetUp() override {
        game_.write("app/main.rb", kTickGame);
        start_game();
    }

    void rows(std::initializer_list<RubyRow> list) {
        expect_rows([this](const std::string &code) { return ruby(code); }, list);
    }
};

TEST_F(TickMode, TheGeneratedTickSetsUpTheSceneAndShowsIt) {
    // One frame makes the generated tick run once.
    frames(1);
    // The 160x90 scene drawn at 1280x720 is an eightfold enlargement, since 1280 / 160 = 8 and 720
    // / 90 = 8.
    rows({
        {"s = $args.outputs[:scene]; [s.w, s.h, s.transient, s.background_color]", "[160, 90, true, [0, 0, 0, 0]]"},
        {"$args.state.tweetcart_state", "{:pallet_number=>0, :render_method=>:scene}"},
        {"$args.outputs.sprites.to_a", "[{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}]"},
        {"[pal.length, pal[0], pal[8], pal[31], $tweetcart_palette.equal?(pal)]",
         "[32, [0, 0, 0], [251, 242, 54], [138, 111, 48], true]"},
        {"[tc == $args.state.tick_count, tc > 0]", "[true, true]"},
    });
    EXPECT_NE(last_scene().find("scene"), std::string::npos) << last_scene();
}

TEST_F(TickMode, SolidsFromParameterLists) {
    // Clearing first means each row sees only the solids it made itself.
    const std::string solid = "slds.clear; ";
    // A colour list repeats its last value: [9, 8] gives r 9 and g, b 8, with a 255. Plain numbers
    // work only in counts of 2, 4, 7 or 8, and an eighth number leaves a at 255.
    rows({
        {solid + "sld! 10, 20; slds.to_a",
         "[{:x=>10, :y=>20, :w=>1, :h=>1, :r=>255, :g=>255, :b=>255, :a=>255, :path=>:pixel}]"},
        {solid + "sld! 1, 2, [10]; slds.last",
         "{:x=>1, :y=>2, :w=>1, :h=>1, :r=>10, :g=>10, :b=>10, :a=>255, :path=>:pixel}"},
        {solid + "sld! 1, 2, [10, 20, 30, 40]; slds.last",
         "{:x=>1, :y=>2, :w=>1, :h=>1, :r=>10, :g=>20, :b=>30, :a=>40, :path=>:pixel}"},
        {solid + "sld! 1, 2, []; slds.last",
         "{:x=>1, :y=>2, :w=>1, :h=>1, :r=>255, :g=>255, :b=>255, :a=>255, :path=>:pixel}"},
        {solid + "sld! 1, 2, 3, 4; slds.last",
         "{:x=>1, :y=>2, :w=>3, :h=>4, :r=>255, :g=>255, :b=>255, :a=>255, :path=>:pixel}"},
        {solid + "sld! 1, 2, 3, 4, [9, 8]; slds.last",
         "{:x=>1, :y=>2, :w=>3, :h=>4, :r=>9, :g=>8, :b=>8, :a=>255, :path=>:pixel}"},
        {solid + "sld! 1, 2, 3, 4, 5, 6, 7; slds.last",
         "{:x=>1, :y=>2, :w=>3, :h=>4, :r=>5, :g=>6, :b=>7, :a=>255, :path=>:pixel}"},
        {solid + "sld! 1, 2, 3, 4, 5, 6, 7, 8; slds.last",
         "{:x=>1, :y=>2, :w=>3, :h=>4, :r=>5, :g=>6, :b=>7, :a=>255, :path=>:pixel}"},
        {"sld! 1, 2, 3, 4, 5, 6",
         "raised: I don't know how to render [1, 2, 3, 4, 5, 6] with reasonable defaults. (RuntimeError)"},
        {"sld! 1, 2, 3", "raised: I don't know how to render [1, 2, 3] with reasonable defaults. (RuntimeError)"},
        {"sld! 1, 2, 3, 4, 5", "raised: I don't know how to render [1, 2, 3, 4, 5] with reasonable defaults. (RuntimeError)"},
        {"sld! 1", "raised: I don't know how to render [1] with reasonable defaults. (RuntimeError)"},
        {solid + "slds! 5, 6; slds.map { |s| [s.x, s.y] }", "[[5, 6]]"},
        {solid + "slds! [1, 2], [3, 4, 5, 6], [7, 8, [1, 2, 3]]; slds.map { |s| [s.x, s.y, s.w, s.r] }",
         "[[1, 2, 1, 255], [3, 4, 5, 255], [7, 8, 1, 1]]"},
        {"slds.equal? $args.outputs[:scene].sprites", "true"},
    });
}

// scene! sizes the render target and stores a sprite scaled by a whole factor to fit 1280x720,
// centred. For 100x100 the factor is 7, since 720 / 100 is 7.2, giving 700 with x = (1280 - 700) /
// 2 = 290 and y = 10. A third argument sets the factor, and a Float size keeps Float results.
TEST_F(TickMode, ScenePlacement) {
    struct Placement {
        const char *call;
        const char *sprite;
        const char *target;
    };
    const Placement table[] = {
        {"scene!", "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}", "[1280, 720]"},
        {"scene! 160, 90", "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}", "[160, 90]"},
        {"scene! 100, 100", "{:x=>290, :y=>10, :w=>700, :h=>700, :path=>:scene}", "[100, 100]"},
        {"scene! 64, 64, 2", "{:x=>576, :y=>296, :w=>128, :h=>128, :path=>:scene}", "[64, 64]"},
        {"scene! 320, 90", "{:x=>0, :y=>180, :w=>1280, :h=>360, :path=>:scene}", "[320, 90]"},
        {"scene! 256.0, 90", "{:x=>0.0, :y=>135.0, :w=>1280.0, :h=>450.0, :path=>:scene}", "[256.0, 90]"},
    };
    // Each call replaces the previous placement, so the rows are independent of their order.
    for (const Placement &p : table) {
        ruby(p.call);
        EXPECT_EQ(ruby("$args.state.tweet_scene"), p.sprite) << p.call;
        EXPECT_EQ(ruby("[$args.outputs[:scene].w, $args.outputs[:scene].h]"), p.target) << p.call;
    }
    // The size falls back every frame; the placement stays in the state.
    ruby("scene! 100, 100");
    // The generated tick puts the size back to 160x90 each frame, but it leaves tweet_scene alone.
    frames(1);
    EXPECT_EQ(ruby("[$args.outputs[:scene].w, $args.outputs[:scene].h]"), "[160, 90]");
    EXPECT_EQ(ruby("$args.state.tweet_scene"), "{:x=>290, :y=>10, :w=>700, :h=>700, :path=>:scene}");
    // Called from the block every frame, it holds.
    ruby("$on_tick = lambda { |args| scene! 100, 100 }");
    // The hook runs after the per-frame reset, so its size is the one that stays.
    frames(1);
    EXPECT_EQ(ruby("[$args.outputs[:scene].w, $args.outputs[:scene].h]"), "[100, 100]");
}

TEST_F(TickMode, BackgroundClearingAndPixelMode) {
    // bg! fills missing channels from the last one given, so 10, 20 gives [10, 20, 20, 255], and
    // with no arguments it gives white. no_clr! acts on :scene, while no_clear! takes a target.
    rows({
        {"bg!; $args.outputs.background_color", "[255, 255, 255, 255]"},
        {"bg! 10; $args.outputs.background_color", "[10, 10, 10, 255]"},
        {"bg! 10, 20; $args.outputs.background_color", "[10, 20, 20, 255]"},
        {"bg! 10, 20, 30; $args.outputs.background_color", "[10, 20, 30, 255]"},
        {"no_clr!; $args.outputs[:scene].clear_before_render", "false"},
        {"no_clear! :other; $args.outputs[:other].clear_before_render", "false"},
    });
    // pixels! switches the render method, and color 8 picks palette entry 8 for the whole frame.
    ruby("$on_tick = lambda { |args| pixels!; color 8 }");
    frames(1);
    // 14400 pixels is 160 * 90, and the full-screen draw moves from sprites to primitives.
    rows({
        {"$args.state.tweetcart_state", "{:pallet_number=>8, :render_method=>:pixels}"},
        {"p = $args.pixel_array(:pixels); [p.width, p.height, p.pixels.length, p.pixels.uniq]",
         "[160, 90, 14400, [4281791227]]"},  // 0xFF000000 | 54 << 16 | 242 << 8 | 251
        {"$args.outputs.primitives.to_a", "[{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:pixels}]"},
        {"$args.outputs.sprites.to_a", "[]"},
    });
    ruby("$on_tick = lambda { |args| args.state.tweetcart_state[:render_method] = :dots }");
    // Setting an unknown render method from inside the block reaches the generated code's error on
    // the same frame.
    frames(1);
    EXPECT_EQ(ruby("$vex.paused?"), "true") << "an unknown render method stops the game with its error";
    EXPECT_EQ(count_log("I don't know how to process $args.state.tweetcart_state with value"), 1);
}

TEST_F(TickMode, TheShortMethodsBelongToTheTopLevelObjectAlone) {
    // The short methods exist on the top-level object alone, not on Object or core values. sin and
    // cos take degrees (sin(90) is 1.0), the _r forms take radians, and TICK without a block
    // raises its usage text.
    rows({
        {"[respond_to?(:color), respond_to?(:sin), respond_to?(:sld!)]", "[true, true, true]"},
        {"o = Object.new; [:color, :sin, :cos, :sld!, :pal, :tc, :bg!, :scene!].select { |m| o.respond_to? m }", "[]"},
        {"[:color, :sin, :pal].select { |m| nil.respond_to?(m) || 1.respond_to?(m) || {}.respond_to?(m) }", "[]"},
        {"$args.state.color", "nil"},
        {"[sin(90), cos(0), sin_d(30).round(6), cos_d(60).round(6)]", "[1.0, 1.0, 0.5, 0.5]"},
        {"[sin_r(0), cos_r(0)]", "[0.0, 1.0]"},
        {"TICK()", "raised: * ERROR:\n~TICK~ needs a block that takes ~args~, for example:\n  TICK { |args| sld! 10, 20 }\n (RuntimeError)"},
    });
}

}  // namespace
}  // namespace mlk_test

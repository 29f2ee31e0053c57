// The runtime's frame: gating to the simulation rate, start-up to the first
// game tick, pausing, resetting, slow motion, scheduled callbacks, the speed
// switch, and what an exception in the game does.
#include <string>
#include <vector>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class Frame : public RuntimeHarness {};

TEST_F(Frame, StartsInOrderAndPrimesBeforeTheGamesFirstTick) {
    game_.write("app/main.rb", std::string(kRecordingGame) + "def boot args; $booted = [Kernel.tick_count, args.class]; end\n");
    boot();
    // The runtime's first set_grid reaches the renderer with the first scene.
    EXPECT_NE(last_scene().find("set_grid origin_x=0 origin_y=720"), std::string::npos) << last_scene();

    frame(1000);  // only remembered: nothing is simulated
    EXPECT_EQ(ruby("$vex.load_status"), ":marrowlark_started");
    frame(1017);
    EXPECT_EQ(ruby("$vex.load_status"), ":main_rb_first_time_load");
    EXPECT_EQ(ruby("$vex.reload_history['app/main.rb'][:current][:event]"), ":reload_queued");
    frame(1033);  // the engine loads app/main.rb
    EXPECT_EQ(ruby("$vex.load_status"), ":ready");
    EXPECT_EQ(ruby("$booted"), "[-1, VEX::Args]");
    EXPECT_EQ(ruby("[Kernel.tick_count, Kernel.global_tick_count]"), "[-1, -1]");
    EXPECT_EQ(ruby("$ticks"), "[]");

    frame(1050);  // priming: a white :pixel render target, no game tick
    EXPECT_EQ(ruby("$ticks"), "[]");
    EXPECT_EQ(ruby("[Kernel.tick_count, Kernel.global_tick_count, $args.state.tick_count]"), "[-1, -1, 0]");
    EXPECT_EQ(ruby("p = $vex.passes.first; [p.target, p.width, p.height, p.transient, p.solids.length]"),
              "[\"pixel\", 1280, 1280, false, 1]");
    EXPECT_EQ(ruby("$args.outputs.sprites.map { |s| s[:path] }"), "[:pixel]");

    frame(1067);
    EXPECT_EQ(ruby("$ticks"), "[0]");
    EXPECT_EQ(ruby("$vex.passes.map(&:target)"), "[nil]");
    frame(1083);
    EXPECT_EQ(ruby("$ticks"), "[0, 1]");
}

// Ticks of the engine's 60 Hz grid as its whole-millisecond clock reports
// them: floor(k * 1000 / 60) for k in [from, to].
std::vector<int> engine_grid(int from, int to) {
    std::vector<int> ticks;
    for (int k = from; k <= to; ++k) {
        ticks.push_back(k * 1000 / 60);
    }
    return ticks;
}

// Ticks `step` ms apart in [from, to].
std::vector<int> every(int step, int from, int to) {
    std::vector<int> ticks;
    for (int t = from; t <= to; t += step) {
        ticks.push_back(t);
    }
    return ticks;
}

struct GateCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<int> ticks;  // ms after the case's first frame
    std::string frames;      // frames simulated at each tick; '?' where 0 and 1 are both right
    int total;               // frames over all the ticks
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class FrameGate : public RuntimeHarness, public ::testing::WithParamInterface<GateCase> {};

// Each case starts on a tick ten minutes after the game's last frame: a stall
// that long restarts the schedule on that tick, which simulates, so the
// case's ticks are measured from a frame that was exactly on time.
TEST_P(FrameGate, SimulatesTheTicksThatAreDueOnTheSixtyHertzGrid) {
    const GateCase &c = GetParam();
    ASSERT_EQ(c.ticks.size(), c.frames.size()) << "the case lists one expectation per tick";
    start_game(c.args);
    const int base = now_ms_ + 600000;
    int before = std::stoi(ruby("$ticks.length"));
    frame(base);
    const int per_call = std::stoi(ruby("$vex.simulation_speed"));
    EXPECT_EQ(std::stoi(ruby("$ticks.length")) - before, per_call) << "the tick after the stall";
    std::string seen;
    int total = 0;
    for (int t : c.ticks) {
        before = std::stoi(ruby("$ticks.length"));
        frame(base + t);
        const int n = std::stoi(ruby("$ticks.length")) - before;
        total += n;
        seen += n <= 9 ? static_cast<char>('0' + n) : '+';
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        if (c.frames[i] != '?') {
            EXPECT_EQ(seen[i], c.frames[i]) << "tick at +" << c.ticks[i] << " ms\nexpected " << c.frames << "\nseen     "
                                            << seen;
        }
    }
    EXPECT_EQ(total, c.total) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Lark, FrameGate,
    ::testing::Values(
        // Three seconds of the engine's ticks in whole milliseconds, 16, 17 and
        // 17 ms apart, most of them a fraction of a millisecond before the grid.
        GateCase{"GridInWholeMilliseconds", {}, engine_grid(1, 180), std::string(180, '1'), 180},
        // A tick 2 ms late, then the next on time 15 ms after it.
        GateCase{"LateTickThenOnTime", {}, {17, 33, 52, 67, 83}, "11111", 5},
        // The tick at 33 takes 100 ms: the engine runs the slots it missed back
        // to back, then returns to the grid. Each is a frame of game time.
        GateCase{"SlowTickThenCatchUpTicks", {}, {17, 33, 133, 134, 135, 136, 137, 138, 150, 167}, "1111111111", 10},
        // A game whose tick takes 40 ms: every tick comes late, and each is simulated.
        GateCase{"EveryTickFortyMillisecondsLate", {}, every(40, 40, 2000), std::string(50, '1'), 50},
        // Faster callers get the grid's 60 frames a second, not one per call: a
        // tick 10 ms after an on-time frame simulates nothing.
        GateCase{"TenMillisecondsApart", {}, every(10, 10, 200), "01??101??101??101??1", 12},
        GateCase{"SixteenMillisecondsApart", {}, every(16, 16, 992), std::string(62, '?'), 59},
        // Two ticks within one slot make one frame; so do ticks in the same millisecond.
        GateCase{"FifteenThenSixteen", {}, {15, 16}, "??", 1},
        GateCase{"SameMillisecond", {}, {0, 0, 17, 17}, "0010", 1},
        // A stall of 2 s: the first tick after it simulates, the engine's
        // catch-up ticks that come at once do not, then the grid goes on.
        GateCase{"LongStallDoesNotBurst", {}, {17, 33, 2033, 2033, 2033, 2034, 2034, 2034, 2050, 2066, 2083}, "11100000111",
                 6},
        // Back after 10 s in the background: the engine ticks at once, again
        // right after, then on a grid restarted 1 ms before that first tick.
        GateCase{"BackFromTheBackground", {}, {17, 33, 10040, 10041, 10056, 10073, 10090}, "1110111", 6},
        // A clock that went back (the millisecond count wraps) does not stop the game.
        GateCase{"ClockWentBack", {}, {17, 33, -300000, -299983, -299967}, "11111", 5},
        GateCase{"SpeedThreeSimulatesThreeFramesPerDueTick", {"--speed", "3"}, {10, 17, 33, 40, 50}, "03303", 9}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Frame, PausedGameKeepsItsTickCountWhileGlobalTicksGoOn) {
    start_game();
    ruby("$vex.pause!");
    frames(3);
    EXPECT_EQ(ruby("[$ticks, Kernel.tick_count, Kernel.global_tick_count, $vex.paused?]"), "[[0], 0, 3, true]");
    ruby("$vex.unpause!");
    frames(2);
    EXPECT_EQ(ruby("[$ticks, Kernel.global_tick_count]"), "[[0, 1, 2], 5]");
}

struct ResetCase {
    const char *name;
    const char *on_tick;       // body of $on_tick, with args
    int frames;                // after the game's first tick
    const char *ticks_seen;    // $ticks afterwards
    const char *score;         // args.state.score afterwards
};

class Reset : public RuntimeHarness, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Reset, TakesEffectWhenAllowed) {
    const ResetCase &c = GetParam();
    game_.write("app/main.rb", std::string(kRecordingGame) + "def reset; $game_reset_calls = ($game_reset_calls || 0) + 1; end\n");
    boot();
    ruby(std::string("$on_tick = lambda do |args|\n  args.state.score ||= 0\n  args.state.score += 1\n") + c.on_tick + "\nend");
    start_game();
    frames(c.frames);
    EXPECT_EQ(ruby("$ticks"), c.ticks_seen);
    EXPECT_EQ(ruby("$args.state.score"), c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Lark, Reset,
    ::testing::Values(
        // Tick 0 of a running game: nothing to reset.
        ResetCase{"AtTickZeroDoesNothing", "$vex.reset if args.state.tick_count == 0", 2, "[0, 1, 2]", "3"},
        // The rest of the frame runs on the emptied state; the game restarts at 0.
        ResetCase{"DuringTickEmptiesStateAndRestarts", "$vex.reset if args.state.tick_count == 2", 4,
                  "[0, 1, 2, 0, 1]", "2"},
        // Reset before the next frame's tick, which is skipped; the game restarts at 0.
        ResetCase{"NextTickResetsBeforeTheGamesTick", "$vex.reset_next_tick if args.state.tick_count == 1", 4,
                  "[0, 1, 0, 1]", "2"},
        // Two resets in one frame are one.
        ResetCase{"TwiceInOneFrameIsOnce", "if args.state.tick_count == 2 then $vex.reset; args.state.score = 10; $vex.reset end",
                  2, "[0, 1, 2]", "10"}),
    [](const auto &info) { return std::string(info.param.name); });

// Garbage is collected at the start of every frame, as a minor collection by
// default or in full: a game making thousands of Hashes a frame keeps a small
// heap under both, and what it keeps stays intact.
TEST_F(Frame, EveryFramesGarbageIsCollectedUnderEitherForm) {
    start_game();
    ruby(R"($on_tick = lambda do |args|
      args.state.kept ||= Array.new(3000) { |i| { i: i } }
      args.state.kept[Kernel.tick_count % 3000][:touched] = Kernel.tick_count
      3000.times { |i| { x: i, y: i } }
      1000.times { |i| args.outputs.sprites << { x: i, y: 0, w: 4, h: 4, path: 'dot.png' } }
    end)");
    EXPECT_EQ(ruby("$vex.gc_mode"), ":generational");
    EXPECT_EQ(ruby("begin; $vex.gc_mode = :sometimes; rescue ArgumentError => e; e.message; end"),
              "\"* ERROR: gc_mode = :sometimes: expected one of :generational, :full.\"");
    for (const char *mode : {":generational", ":full"}) {
        SCOPED_TRACE(mode);
        ruby(std::string("$vex.gc_mode = ") + mode);
        frames(90);
        // 4,000 new Hashes a frame: a collector falling behind would hold hundreds of thousands.
        EXPECT_EQ(ruby("ObjectSpace.count_objects[:T_HASH] < 40_000"), "true")
            << ruby("ObjectSpace.count_objects[:T_HASH]");
        EXPECT_EQ(ruby("$args.state.kept.each_with_index.all? { |h, i| h[:i] == i }"), "true");
    }
}

TEST_F(Frame, ResetCallsTheGamesResetHookAndStartsFreshState) {
    game_.write("app/main.rb", std::string(kRecordingGame) + "def reset; $game_reset_calls = ($game_reset_calls || 0) + 1; end\n");
    start_game();
    ruby("$args.state.keep = 1; $vex.pause!");
    ruby("$vex.reset");  // allowed while paused, whatever the tick count
    EXPECT_EQ(ruby("[$game_reset_calls, $args.state.keep, $vex.paused?, Kernel.tick_count]"), "[1, nil, false, -1]");
}

TEST_F(Frame, SlowMotionSimulatesOneFrameInTwoAndKeepsTheOutputs) {
    boot();
    ruby("$on_tick = lambda do |args|\n"
         "  $vex.slowmo! 2 if args.state.tick_count < 4\n"
         "  args.outputs.solids << { x: 0, y: 0, w: 1, h: 1, r: args.state.tick_count }\n"
         "end");
    start_game();
    take_log();
    std::vector<std::string> solids;
    for (int i = 0; i < 8; ++i) {
        frames(1);
        solids.push_back(ruby("$args.outputs.solids.map { |s| s[:r] }"));
    }
    // slowmo! was called in ticks 0 to 3: every second frame runs, and the
    // frames in between keep the outputs. Tick 4 no longer calls it.
    EXPECT_EQ(ruby("$ticks"), "[0, 1, 2, 3, 4]");
    EXPECT_EQ(solids, (std::vector<std::string>{"[0]", "[1]", "[1]", "[2]", "[2]", "[3]", "[3]", "[4]"}));
    frames(4);
    EXPECT_EQ(ruby("$ticks"), "[0, 1, 2, 3, 4, 5, 6, 7, 8]");
    EXPECT_EQ(count_log("Simulation loop has been returned to 60 fps."), 1);
}

TEST_F(Frame, ScheduledCallbackRunsAtItsTickBeforeTheGame) {
    start_game();
    EXPECT_EQ(ruby("$vex.schedule_callback(3) { $ran_at = [Kernel.tick_count, $ticks.length] }; nil"), "nil");
    EXPECT_EQ(ruby("$vex.schedule_callback(3) { }"),
              "raised: Callback has already been scheduled for tick 3. If you meant to do this, execute "
              "$vex.scheduled_callbacks.clear first. (RuntimeError)");
    frames(2);
    EXPECT_EQ(ruby("$ran_at"), "nil");
    frames(1);
    EXPECT_EQ(ruby("$ran_at"), "[3, 3]");
    EXPECT_EQ(ruby("$vex.scheduled_callbacks"), "{}");
}

TEST_F(Frame, SpeedSwitchSimulatesSeveralFramesPerCall) {
    start_game({"--speed", "3"});
    const std::string before = ruby("$ticks.length");
    frames(1);
    EXPECT_EQ(std::stoi(ruby("$ticks.length")) - std::stoi(before), 3);
    EXPECT_EQ(ruby("$vex.simulation_speed"), "3");
}

TEST_F(Frame, ExceptionInTickIsExportedAndPausesTheGame) {
    boot();
    ruby("$on_tick = lambda { |args| args.state.last = 1; raise 'the game broke' if args.state.tick_count == 2 }");
    start_game();
    frames(3);
    EXPECT_EQ(ruby("[$ticks, $vex.paused?]"), "[[0, 1, 2], true]");
    for (const char *file : {"logs/exceptions/current.txt", "logs/exceptions/game_state_2.txt"}) {
        ASSERT_TRUE(game_.exists(file)) << file;
        const std::string text = game_.read(file);
        EXPECT_EQ(text.rfind("# * EXCEPTION: the game broke\n", 0), 0u) << text;
        EXPECT_NE(text.find("\n\nGame State:\n{:state=>{"), std::string::npos) << text;
        EXPECT_NE(text.find(":last=>1"), std::string::npos) << text;
    }
    EXPECT_EQ(ruby("[$vex.console.visible?, $vex.console.show_reason]"), "[true, :exception]");
    EXPECT_EQ(ruby("$vex.console.current_input_str == \"$vex.reset seed: #{$vex.seed}\""), "true");
    frames(3);
    EXPECT_EQ(ruby("$ticks.length"), "3");
}

TEST_F(Frame, ExceptionRepeatedEveryFrameIsExportedOnce) {
    boot();
    // A primitive that cannot be drawn fails in every frame's walk.
    ruby("class NoX; def x; raise 'no x'; end; def y; 1; end; def w; 1; end; def h; 1; end; end");
    ruby("$on_tick = lambda { |args| args.outputs.static_solids << NoX.new if args.state.tick_count == 1 }");
    start_game();
    take_log();
    frames(10);
    EXPECT_EQ(count_log("Game state and exception will be written to"), 1);
    EXPECT_EQ(ruby("$vex.paused?"), "true");
    ASSERT_TRUE(game_.exists("logs/exceptions/current.txt"));
    EXPECT_NE(game_.read("logs/exceptions/current.txt").find("Failed to convert"), std::string::npos);
}

struct SwitchCase {
    const char *name;
    std::vector<std::string> args;
    const char *file;      // written as app/extra.rb
    const char *expected;  // [quit requested, what the file left in $seen, the game's ticks]
};

class CommandLineSwitch : public RuntimeHarness, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(CommandLineSwitch, LoadsTheFileBeforeTheGameRuns) {
    const SwitchCase &c = GetParam();
    game_.write("app/extra.rb", c.file);
    boot(c.args);
    frames(10);
    EXPECT_EQ(ruby("[$vex.quit_requested?, $seen, $ticks]"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lark, CommandLineSwitch,
    ::testing::Values(
        SwitchCase{"EvalRunsBeforeTheFirstTick", {"--eval", "app/extra.rb"}, "$seen = $ticks.dup\n",
                   "[false, [], [0, 1, 2, 3, 4]]"},
        SwitchCase{"EvalWithoutTicksQuits", {"--eval", "app/extra.rb", "--no-tick"}, "$seen = :evaluated\n",
                   "[true, :evaluated, []]"},
        SwitchCase{"TestRunsTheTestsAndQuits", {"--test", "app/extra.rb"},
                   "def test_passes args, assert; assert.equal! args.state.tick_count, -1; end\n"
                   "def test_fails args, assert; assert.equal! 1, 2; end\n"
                   "def test_inconclusive args, assert; end\n"
                   "$seen = :loaded\n",
                   "[true, :loaded, []]"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Frame, TestSwitchSummarisesEveryTest) {
    game_.write("app/extra.rb",
                "def test_passes args, assert; assert.ok!; end\n"
                "def test_fails args, assert; assert.equal! nil, 1; end\n");
    boot({"--test", "app/extra.rb"});
    take_log();
    frames(10);
    EXPECT_EQ(ruby("[$tests.passed, $tests.failed.map { |f| [f[:m], f[:e].message] }]"),
              "[[{:m=>:test_passes}], [[:test_fails, \"actual:\\n(nil)\\n\\ndid not equal\\n\\nexpected:\\n1\\n\"]]]");
    EXPECT_EQ(count_log("1 test(s) failed."), 1);
}

// Every method the engine calls on the runtime, with the arguments it passes.
TEST_F(Frame, EngineFacingMethodsAnswerWithoutRaising) {
    start_game();
    const char *const calls[] = {
        "$vex.get_ruby_reload_list",
        "$vex.current_fps 60, 59",
        "$vex.controller_key_down 1, 15",
        "$vex.controller_key_held 1, 15",
        "$vex.controller_key_up 1, 15",
        "$vex.controller_one_connected; $vex.controller_four_disconnected",
        "(1..4).each { |n| %w[left_analog_x left_analog_y right_analog_x right_analog_y].each { |a| $vex.send \"#{a}_player_#{n}\", -32768 } }",
        "$vex.left_controller_position 0.0, 0.0, 0.0, 0.0, 0.0, 0.0",
        "$vex.right_controller_position 0.0, 0.0, 0.0, 0.0, 0.0, 0.0",
        "$vex.headset_position 0.0, 0.0, 0.0, 0.0, 0.0, 0.0",
        "$vex.key_down_raw 1073742049, 1; $vex.key_up_raw 1073742049, 0",
        "$vex.textinput 'é'",
        "$vex.mouse_move_relative 10, 20, 3, -4",
        "$vex.mouse_button_pressed 3; $vex.mouse_button_up 3",
        "$vex.mouse_wheel 0, -1, true; $vex.mouse_wheel 1, 2, false",
        "$vex.finger_down 1, 100, 100; $vex.finger_move 1, 700, 100; $vex.finger_move 9, 1, 1; $vex.finger_up 1",
        "$vex.window_keyboard_focus_changed true; $vex.window_mouse_focus_changed false",
        "$vex.rawjoystick_connected 3, 'pad', '030000005e0400008e02000010010000'",
        "$vex.rawjoystick_axis 3, 1, -200; $vex.rawjoystick_hat 3, 0, 4; $vex.rawjoystick_button 3, 2, true",
        "$vex.rawjoystick_disconnected 3",
        "$vex.new_http_request '127.0.0.1', 'GET', '/x', { 'Host' => 'h' }, '', nil",
        "$vex.device_and_render_sizes 0, 1280, 720, 0, 1280, 720, 0, 0, 1024, 576, 0.8, 100, 1024, 576",
        "$vex.set_resize_occurred true",
        "$vex.new_log_entry 2, 1500, 'Engine', 'a log line'",
        "$vex.get_texture_atlas 'sprites'",
        "$vex.audio",
        "$args.pixel_array(:p).width = 1; $args.pixel_array(:p).height = 1; $args.pixel_array(:p).pixels = [-1]; $vex.pixel_arrays",
        "$vex.passes; $vex.take_screenshot",
        "[$vex.target(nil), $vex.render_transient(nil), $vex.render_width(nil), $vex.render_height(nil)]",
        "[$vex.draw_solid(nil), $vex.draw_border(nil), $vex.draw_sprite(nil), $vex.draw_label(nil), $vex.draw_line(nil), "
        "$vex.draw_primitive(nil), $vex.draw_screenshot(nil), $vex.draw_screenshots]",
        "$vex.ffi_draw",
        "$vex.quit_requested?",
        "$vex.reload_complete",
        "$vex.respond_to?(:primitives)",
    };
    for (const char *call : calls) {
        EXPECT_EQ(ruby(call).rfind("raised:", 0), std::string::npos) << call << ": " << ruby(call);
    }
    frames(2);
    EXPECT_EQ(ruby("[$vex.paused?, $ticks.length]"), "[false, 3]");
    EXPECT_EQ(ruby("[$vex.respond_to?(:primitives), $args.events[:resize_occurred], $vex.simulation_fps]"), "[false, true, 60]");
}

TEST_F(Frame, QuitRequestIsLoggedAndReported) {
    start_game();
    take_log();
    EXPECT_EQ(ruby("$vex.quit_requested?"), "false");
    ruby("$vex.request_quit");
    EXPECT_EQ(ruby("$vex.quit_requested?"), "true");
    EXPECT_EQ(count_log("* INFO: Quit requested (0)."), 1);
}

}  // namespace
}  // namespace mlk_test

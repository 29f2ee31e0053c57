// Input recording and replay: the replay file and its parser, and replays
// that give the game the same frames, tick for tick, as the recorded run.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Every tick leaves one line of what the game saw, and the generator's next
// number; a key also moves state on, so state and input meet.
const char *const kTraceGame = R"RUBY(
$trace ||= []
$ticks ||= []
# Made inside a method: a lambda made by code evaluated at the top level
# keeps pointing into the interpreter's stack after it moved.
def replay_done_hook
  lambda { |args| $replayed = $trace.dup }
end
$recording.on_replay_completed_successfully = replay_done_hook
def tick args
  $ticks << args.state.tick_count
  k = args.inputs.keyboard
  m = args.inputs.mouse
  args.state.score ||= 0
  args.state.score += rand(10) if k.key_down.a
  wheel = m.wheel && [m.wheel[:x], m.wheel[:y], m.wheel[:inverted]]
  $trace << [args.state.tick_count, k.key_down.truthy_keys, k.key_held.truthy_keys, k.key_up.truthy_keys,
             m.x, m.y, m.button_bits, !!m.click, wheel, args.inputs.text.dup, rand(1000), args.state.score]
  if $trace_to_files
    # Long sessions go to files and keep nothing: a growing heap slows every frame's GC.
    $vex.append_file($recording.is_replaying? ? 'trace_replay.txt' : 'trace_live.txt', $trace.pop.inspect + "\n")
  end
end
$trace_to_files = $vex.cli_arguments.key?(:fast)
)RUBY";

// Fixture that runs kTraceGame. record_session records a seeded run of generated input, and
// replay_trace runs frames until the game's completion hook fills $replayed. down_ and button_
// carry held state from one live_input call to the next, so each generated key or button event
// toggles that state instead of repeating a press.
class Recording : public RuntimeHarness {
protected:
    // Live input for one frame, from a fixed generator: keys, mouse motion,
    // buttons, the wheel and text input.
    std::string live_input(std::minstd_rand &rng) {
        // Statements are joined with "; " so that the harness evaluates one frame's input in a
        // single ruby() call.
        std::string code;
        // Three key codes, indexed in step with down_.
        static const int keys[] = {97, 98, 0x40000050};
        for (int i = 0; i < 3; ++i) {
            // Each key has a 1-in-12 chance per frame of changing state. An up is sent only for a
            // key that down_ marks as held, so one key never gets two downs in a row.
            if (rng() % 12 == 0) {
                code += (down_[i] ? "$vex.key_up_raw " : "$vex.key_down_raw ") + std::to_string(keys[i]) + ", 0; ";
                down_[i] = !down_[i];
            }
        }
        // On about a third of frames, the mouse moves to x 0..1279 and y 0..719.
        if (rng() % 3 == 0) {
            code += "$vex.mouse_move " + std::to_string(rng() % 1280) + ", " + std::to_string(rng() % 720) + "; ";
        }
        // Button 1 toggles with a 1-in-15 chance, and button_ tracks whether it is pressed.
        if (rng() % 15 == 0) {
            code += button_ ? "$vex.mouse_button_up 1; " : "$vex.mouse_button_pressed 1; ";
            button_ = !button_;
        }
        // The cast comes before the subtraction because rng() is unsigned, so the wheel's y is -1,
        // 0 or 1 rather than a wrapped value. The last argument is true or false at random.
        if (rng() % 20 == 0) {
            code += "$vex.mouse_wheel 0, " + std::to_string(static_cast<int>(rng() % 3) - 1) +
                    (rng() % 2 ? ", true; " : ", false; ");
        }
        if (rng() % 25 == 0) {
            // As Ruby literals, these hold a non-ASCII letter, a comma, a double quote with a
            // backslash, and a newline, which test the replay file's quoting.
            static const char *const texts[] = {"'x'", "'é'", "'a, b'", "'\"q\\\\'", "\"\\n\""};
            code += std::string("$vex.textinput ") + texts[rng() % 5] + "; ";
        }
        // "nil" keeps the evaluated code valid on frames where nothing was generated.
        return code.empty() ? "nil" : code;
    }

    // Records `count` frames of live input from the generator, saves
    // r.txt and gives the game's trace of the recorded run.
    // With to_files, the game writes the trace to trace_live.txt instead.
    std::string record_session(int count, unsigned seed = 42, bool to_files = false) {
        // A fixed seed makes the same input sequence come out on every run.
        std::minstd_rand rng(seed);
        game_.write("app/main.rb", kTraceGame);
        start_game();
        // Some input before the recording starts, which must not reach it.
        ruby("$vex.mouse_move 300, 200; $vex.key_down_raw 98, 0");
        frames(3);
        // The seed given to start becomes the game's seed, as the recorder test below checks with
        // $vex.seed.
        EXPECT_EQ(ruby("$recording.start 7"), "true");
        // The trace is cleared after start, so the recorded run's first entry is tick 0. With
        // to_files, each tick pops its entry, and $trace stays "[]".
        ruby(to_files ? "$trace = []; $trace_to_files = true" : "$trace = []");
        for (int i = 0; i < count; ++i) {
            ruby(live_input(rng));
            frames(1);
        }
        const std::string live = ruby("$trace");
        // stop returns the file name's inspect text.
        EXPECT_EQ(ruby("$recording.stop 'r.txt'"), "\"r.txt\"");
        EXPECT_TRUE(game_.exists("r.txt"));
        return live;
    }

    // Runs frames with live noise, which a replay ignores, until the replay
    // completed; the trace the game left up to then.
    std::string replay_trace(int max_frames) {
        // The loop stops once the completion hook has set $replayed, or after max_frames.
        for (int i = 0; i < max_frames && ruby("$replayed.nil?") == "true"; ++i) {
            // Every 7 frames, key 99 is pressed, the mouse moves and text arrives, and the key is
            // released 3 frames later. A faithful replay keeps all of this out of the trace.
            if (i % 7 == 0) ruby("$vex.key_down_raw 99, 0; $vex.mouse_move 5, 5; $vex.textinput 'z'");
            if (i % 7 == 3) ruby("$vex.key_up_raw 99, 0");
            frames(1);
        }
        // This is "nil" if the replay never completed in time, and the comparison then fails.
        return ruby("$replayed");
    }

    // One entry per key in live_input's keys array: true while that key is held.
    bool down_[3] = {false, false, false};
    bool button_ = false;
};

// Where two traces first differ, for a readable failure.
std::string first_difference(const std::string &a, const std::string &b) {
    // i ends at the first differing index, or at the shorter string's length.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Equal traces give an empty string, so the streamed message adds nothing.
    if (i == a.size() && i == b.size()) return "";
    // The window starts up to 200 characters before the difference and spans 300 characters. For
    // example, a difference at 250 shows characters 50..349 of each trace.
    const size_t from = i > 200 ? i - 200 : 0;
    return "live: ..." + a.substr(from, 300) + "\nreplay: ..." + b.substr(from, 300);
}

struct StartCase {
    const char *name;
    // Selects how the replay starts; name becomes the test's suffix.
    const char *start;  // Ruby that starts the replay of r.txt; nullptr: a new run with --replay r.txt
};

class ReplayStart : public Recording, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ReplayStart, GivesTheGameTheRecordedRunTickForTick) {
    const std::string live = record_session(1200);
    // The live trace must begin at tick 0.
    ASSERT_EQ(live.rfind("[[0, ", 0), 0u) << live.substr(0, 200);
    // It must also contain tick 1199, the last of the 1200 recorded frames.
    ASSERT_NE(live.find("[1199, "), std::string::npos);
    if (GetParam().start) {
        // Five frames pass after the stop, since the recorder test below shows that a replay asked
        // for within 5 ticks of a stop does not start.
        frames(5);
        // Both are reset so that replay_trace waits for this replay's own completion hook.
        ruby("$trace = []; $replayed = nil");
        ruby(GetParam().start);
    } else {
        // A fresh runtime reads the same app/main.rb from disk, so kTraceGame runs again under
        // --replay.
        reboot({"--replay", "r.txt"});
    }
    // 1400 frames leave headroom over the 1200 recorded ticks.
    const std::string replayed = replay_trace(1400);
    EXPECT_EQ(replayed, live) << first_difference(live, replayed);
    // After completion the game is no longer replaying, success is reported, and the simulation
    // speed is back to 1, even in the speed-3 case.
    EXPECT_EQ(ruby("[$recording.is_replaying?, $recording.replay_completed_successfully?, $vex.simulation_speed]"),
              "[false, true, 1]");
}

INSTANTIATE_TEST_SUITE_P(
    Lark, ReplayStart,
    ::testing::Values(StartCase{"BetweenFrames", "$replay.start 'r.txt'"},
                      StartCase{"AtTheNextRecorderTick", "$recording.replay_next_tick 'r.txt'"},
                      StartCase{"FromTheConsoleMenuStyleCall", "$replay.start 'r.txt', 1"},
                      StartCase{"AtThreeFramesPerFrame", "$replay.start 'r.txt', speed: 3"},
                      StartCase{"FromTheCommandLine", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A session of 10,000 frames, replayed by the executable headless and
// unpaced, gives the same trace; how long the replay took is printed.
TEST_F(Recording, TenThousandFramesReplayUnpacedInTheExecutable) {
    // Seed 7 is used, and with to_files the game appends each tick's entry to trace_live.txt
    // instead of holding it in memory.
    record_session(10000, 7, true);
    const std::string live = game_.read("trace_live.txt");
    // The leading "\n" anchors the match to the start of a line, so only the last tick's own entry
    // counts.
    ASSERT_NE(live.find("\n[9999, "), std::string::npos);
    EngineInstall install;
    // The executable runs as its own process. --fast sets $trace_to_files in kTraceGame, so the
    // replayed trace goes to trace_replay.txt.
    Process p({install.exe(), game_.path(), "--replay", "r.txt", "--fast"}, headless_env(), install.dir());
    const auto started = std::chrono::steady_clock::now();
    const int status = p.wait_exit(std::chrono::seconds(300));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status, 0) << p.out() << p.err();
    // A missing file reads as empty, so the comparison below fails and shows where the traces
    // part.
    const std::string replayed = game_.exists("trace_replay.txt") ? game_.read("trace_replay.txt") : "";
    EXPECT_EQ(replayed, live) << first_difference(live, replayed);
    std::printf("10,000-frame replay, unpaced, headless: %.2f s\n", seconds);
}

TEST_F(Recording, ReplayFileHoldsTheHeaderAndOneLinePerEvent) {
    game_.write("app/main.rb", kTraceGame);
    start_game();
    // This position, set before start, still appears in the file: it is the first entry, stored
    // with tick -1.
    ruby("$vex.mouse_move 10, 20");
    ruby("$recording.start 99");
    frames(3);
    // These are sent after the frame with tick 2 and are stored with tick 2. The replay test below
    // shows an entry at tick 9 reaching the game in frame 10.
    ruby("$vex.key_down_raw 97, 0; $vex.mouse_wheel 0, 1, true; $vex.textinput 'a, \"b\"'");
    frames(2);
    ruby("$vex.key_up_raw 97, 0");
    frames(1);
    ruby("$recording.stop 'x.txt'");
    const std::string text = game_.read("x.txt");
    // stop also writes last_replay.txt with the same text.
    EXPECT_EQ(text, game_.read("last_replay.txt"));
    // The header lines come in this fixed order. Only the recorded_at prefix is checked because
    // its value varies.
    const std::string header = "replay_version 2.0\nstopped_at 5\nseed 99\nrecorded_at ";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    // The entries start after the newline that ends the recorded_at line.
    const std::string entries = text.substr(text.find('\n', header.size()) + 1);
    // Each entry lists the method name and its arguments, then three numbers. The last number is
    // the tick, and the one before it counts events from 1.
    EXPECT_EQ(entries,
              "[:mouse_move, 10, 20, 2, 1, -1]\n"
              "[:key_down_raw, 97, 0, 2, 2, 2]\n"
              "[:mouse_wheel, 0, 1, true, 3, 3, 2]\n"
              "[:textinput, \"a, \\\"b\\\"\", nil, 1, 4, 2]\n"
              "[:key_up_raw, 97, 0, 2, 5, 4]\n");
}

TEST_F(Recording, FormatRoundTripsWithWholeNumbersStayingIntegers) {
    boot();
    // Row 1 writes entries containing escapes, a negative minimum value, floats such as 1.0e-07
    // and 2.0 / 3, and a nil padding value, then parses them back. The later rows check that the
    // parsed entries are grouped by tick in a Hash, that integers stay Integer, and that a tick's
    // entries are ordered by their second-to-last number, not by file order. The last row also has
    // seed before stopped_at.
    expect_rows([this](const std::string &c) { return ruby(c); }, {
        {"$e = [[:key_down_raw, 97, 1024, 2, 1, 10], [:mouse_wheel, -1, 2, true, 3, 2, 11], "
         "[:finger_down, 3, 0.1, 1.0e-07, 3, 3, 12], [:finger_move, 3, 640.5, 2.0 / 3, 3, 4, 12], "
         "[:textinput, \"tab\\t, quote\\\" back\\\\ é\\n\", nil, 1, 5, 12], [:left_analog_x_player_2, -32768, nil, 1, 6, 13]]; "
         "$t = \"replay_version 2.0\\nstopped_at 20\\nseed 5\\nrecorded_at Mon Dec 14 2026\\n\" + "
         "$e.map { |e| VEX::Recording.entry_text e }.join(\"\\n\") + \"\\n\"; "
         "$p = VEX::Recording.parse_replay $t; [$p[:seed], $p[:stopped_at], $p[:recorded_at]]",
         "[5, 20, \"Mon Dec 14 2026\"]"},
        {"$p[:entries].values.flatten(1) == $e", "true"},
        {"$p[:entries][10][0].map(&:class)", "[Symbol, Integer, Integer, Integer, Integer, Integer]"},
        {"$p[:entries].keys", "[10, 11, 12, 13]"},
        {"$p[:entries][12].map { |e| e[-2] }", "[3, 4, 5]"},
        {"VEX::Recording.parse_replay(\"replay_version 2.0\\nseed 1\\nstopped_at 9\\n[:key_up_raw, 97, 0, 2, 2, 4]\\n"
         "[:key_down_raw, 97, 0, 2, 1, 4]\\n\")[:entries]",
         "{4=>[[:key_down_raw, 97, 0, 2, 1, 4], [:key_up_raw, 97, 0, 2, 2, 4]]}"},
    });
}

struct ParseErrorCase {
    const char *name;
    const char *text;
    const char *message;  // the error's message
};

class ReplayParseError : public RuntimeHarness, public ::testing::WithParamInterface<ParseErrorCase> {};

TEST_P(ReplayParseError, RaisesWithTheLine) {
    boot();
    const ParseErrorCase &c = GetParam();
    // The second argument is the file name used in the messages. The value is :parsed if nothing
    // was raised; otherwise it is the message, compared as inspect text.
    EXPECT_EQ(ruby("begin; VEX::Recording.parse_replay(" + inspected(c.text) + ", 'r.txt'); :parsed; "
                   "rescue => e; e.message; end"),
              inspected(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Lark, ReplayParseError,
    ::testing::Values(
        ParseErrorCase{"OtherVersion", "replay_version 1.0\nseed 1\nstopped_at 2\n",
                       "The replay file r.txt is not compatible with this version of Marrowlark (it must start with "
                       "\"replay_version 2.0\"). Please recreate the replay."},
        ParseErrorCase{"WheelWithTooFewValues", "replay_version 2.0\nseed 1\nstopped_at 2\n[:mouse_wheel, 1, 2, 3]\n",
                       "Unable to parse replay entry [:mouse_wheel, 1, 2, 3]. Expected 6 or 7 values for mouse_wheel."},
        ParseErrorCase{"EntryWithTooManyValues",
                       "replay_version 2.0\nseed 1\nstopped_at 2\n[:key_down_raw, 1, 2, 2, 1, 1, 1, 1]\n",
                       "Unable able to parse replay entry [:key_down_raw, 1, 2, 2, 1, 1, 1, 1]. Expected 6 or 7 values."},
        ParseErrorCase{"UnknownLine", "replay_version 2.0\nseed 1\nstopped_at 2\nwhat is this\n",
                       "Replay data seems corrupt. I don't know how to parse what is this."},
        // Only input bridge methods may be called back by a replay.
        ParseErrorCase{"NotAnInputMethod", "replay_version 2.0\nseed 1\nstopped_at 2\n[:request_quit, nil, nil, 0, 1, 1]\n",
                       "Replay data seems corrupt. I don't know how to parse [:request_quit, nil, nil, 0, 1, 1]."},
        ParseErrorCase{"WrongValueCount", "replay_version 2.0\nseed 1\nstopped_at 2\n[:key_down_raw, 97, nil, 1, 1, 1]\n",
                       "Replay data seems corrupt. I don't know how to parse [:key_down_raw, 97, nil, 1, 1, 1]."},
        ParseErrorCase{"FractionalTick", "replay_version 2.0\nseed 1\nstopped_at 2\n[:key_down_raw, 97, 0, 2, 1, 1.5]\n",
                       "Replay data seems corrupt. I don't know how to parse [:key_down_raw, 97, 0, 2, 1, 1.5]."},
        ParseErrorCase{"SymbolAsValue", "replay_version 2.0\nseed 1\nstopped_at 2\n[:key_down_raw, :a, 0, 2, 1, 1]\n",
                       "Replay data seems corrupt. I don't know how to parse [:key_down_raw, :a, 0, 2, 1, 1]."},
        ParseErrorCase{"InfiniteNumber", "replay_version 2.0\nseed 1\nstopped_at 2\n[:mouse_move, 1e999, 0, 2, 1, 1]\n",
                       "Replay data seems corrupt. I don't know how to parse 1e999."},
        ParseErrorCase{"OverlongInteger", "replay_version 2.0\nseed 1\nstopped_at 99999999999999999999\n",
                       "Replay data seems corrupt. I don't know how to parse 99999999999999999999."},
        ParseErrorCase{"BadNumber", "replay_version 2.0\nseed 1\nstopped_at 2\n[:key_down_raw, 9x7, 0, 2, 1, 1]\n",
                       "Replay data seems corrupt. I don't know how to parse 9x7."},
        ParseErrorCase{"NoSeed", "replay_version 2.0\nstopped_at 2\n",
                       "Replay data seems corrupt. I don't know how to parse r.txt: it has no seed line."}),
    [](const auto &info) { return std::string(info.param.name); });

// Damaged replay files (bytes changed, dropped or repeated) either read or
// raise a RuntimeError with a message: nothing else escapes the parser.
TEST_F(Recording, DamagedFilesReadOrRaiseTheParsersError) {
    boot();
    // This text holds four entries of different shapes, with quoting and floats, to mutate below.
    const std::string good =
        "replay_version 2.0\nstopped_at 40\nseed 5\nrecorded_at now\n[:key_down_raw, 97, 0, 2, 1, 3]\n"
        "[:mouse_wheel, 0, -1, true, 3, 2, 4]\n[:textinput, \"a, \\\"b\\x0A\", nil, 1, 3, 5]\n"
        "[:finger_move, 1, 0.25, 1.0e-3, 3, 4, 6]\n";
    ASSERT_EQ(ruby("VEX::Recording.parse_replay(" + inspected(good) + ")[:entries].length"), "4");
    // A fixed seed makes the 400 damaged texts the same on every run.
    std::minstd_rand rng(5);
    // These are characters that carry meaning in the replay format, so the replacements tend to
    // damage its structure.
    const std::string alphabet = "[]:,\"\\ .-e0123456789xabn\n";
    int parsed = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
        std::string text = good;
        // Each copy gets 1 to 4 edits: one byte is replaced, 1 to 3 bytes are deleted, or a 1- to
        // 6-byte slice of the text is copied elsewhere.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + rng() % 3); break;
                default: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 6)); break;
            }
            // An empty text is replaced with "x" so that rng() % text.size() never divides by zero
            // on the next edit.
            if (text.empty()) text = "x";
        }
        const std::string result =
            ruby("begin; VEX::Recording.parse_replay(" + inspected(text) + ", 'r.txt'); :parsed; "
                 "rescue RuntimeError => e; e.message.empty? ? :empty_message : :refused; end");
        if (result == ":parsed") ++parsed;
        else if (result == ":refused") ++refused;
        else ADD_FAILURE() << text << "\n" << result;
    }
    // Both outcomes must occur, which shows the edits neither always break the file nor always
    // leave it readable.
    EXPECT_GT(refused, 0);
    EXPECT_GT(parsed, 0);
}

// What the runtime does for itself leaves the game's generator alone: an
// incoming HTTP request takes its id from a generator of its own.
TEST_F(Recording, RuntimeServicesDrawNothingFromTheGamesGenerator) {
    boot();
    // The generator is reseeded with 5 before the request is made, so the two draws after it match
    // the first pair only if the request drew nothing from the generator.
    EXPECT_EQ(ruby("srand 5; a = [rand(1000), rand(1000)]; srand 5; "
                   "$vex.new_http_request '127.0.0.1', 'GET', '/x', { 'Host' => 'h' }, '', nil; "
                   "[a == [rand(1000), rand(1000)], $vex.pending_http_requests.length]"),
              "[true, 1]");
}

// The recorder's messages and refusals.
TEST_F(Recording, StartsStopsAndRefusesAsTheStateAllows) {
    game_.write("app/main.rb", kTraceGame);
    start_game();
    take_log();
    // Without a seed, start refuses with nil and logs why.
    EXPECT_EQ(ruby("$recording.start"), "nil");
    EXPECT_EQ(count_log("To start recording, you must provide an integer value to\nseed random number generation.\n"), 1);
    EXPECT_EQ(ruby("$recording.stop 'a.txt'"), "nil");
    EXPECT_EQ(count_log("You are not currently recording. Use start_recording(seed_number) to start recording."), 1);
    EXPECT_EQ(ruby("$recording.start 3"), "true");
    EXPECT_EQ(ruby("[$recording.is_recording?, $vex.seed]"), "[true, 3]");
    EXPECT_EQ(ruby("$recording.start 4"), "nil");
    EXPECT_EQ(count_log("You are already recording, first cancel (or stop) the current recording.\n"), 1);
    EXPECT_EQ(ruby("$recording.stop"), "nil");
    EXPECT_EQ(count_log("To please specify a file name when calling:\n$recording.stop FILE_NAME\n"), 1);
    frames(2);
    // Cancelling drops the input history and writes no last_replay.txt.
    EXPECT_EQ(ruby("$recording.cancel; [$recording.is_recording?, $recording.input_history, $vex.ffi_file.path_exists('last_replay.txt')]"),
              "[false, [], false]");
    EXPECT_EQ(ruby("$replay.start"), "nil");
    EXPECT_EQ(count_log("Please provide a file name to $recording.start.\n"), 1);
    // A file that does not exist gives false, not nil.
    EXPECT_EQ(ruby("$replay.start 'missing.txt'"), "false");
    EXPECT_EQ(ruby("$replay.stop"), "nil");
    EXPECT_EQ(count_log("No replay is currently running."), 1);
    // A replay at speed 100 runs at 60 frames per frame, and one asked for
    // within 5 ticks of a stop does not start.
    game_.write("s.txt", "replay_version 2.0\nstopped_at 100000\nseed 1\n");
    EXPECT_EQ(ruby("$replay.start 's.txt', speed: 100"), "true");
    EXPECT_EQ(ruby("$vex.simulation_speed"), "60");
    frames(1);
    // A start right after a stop is refused.
    EXPECT_EQ(ruby("$replay.stop; $replay.start 's.txt'"), "nil");
    frames(6);
    // After six more frames, the same start is accepted and reported as recently started.
    EXPECT_EQ(ruby("[$replay.start('s.txt'), $recording.replay_recently_started?]"), "[true, true]");
}

// A file that is read by the replay decides what the game sees: a game that
// presses "a" in frames 10 and 12 sees exactly that, whatever arrives live.
TEST_F(Recording, ReplayFeedsEventsInTheirFramesAndIgnoresLiveInput) {
    game_.write("app/main.rb", kTraceGame);
    game_.write("a.txt",
                "replay_version 2.0\nstopped_at 20\nseed 1\nrecorded_at now\n"
                "[:key_down_raw, 97, 0, 2, 1, 9]\n[:key_up_raw, 97, 0, 2, 2, 11]\n");
    start_game();
    ruby("$trace = []; $replay.start 'a.txt'");
    for (int i = 0; i < 25; ++i) {
        // Key 98 is pressed live every frame, and it must never reach the trace.
        ruby("$vex.key_down_raw 98, 0");
        frames(1);
    }
    // Ticks with no key activity are dropped. What remains is the key going down in frame 10, held
    // in 11 and up in 12.
    EXPECT_EQ(ruby("$trace.first(21).map { |t| [t[0], t[1], t[2], t[3]] }.select { |t| t[1..3] != [[], [], []] }"),
              "[[10, [:a], [], []], [11, [], [:a], []], [12, [], [], [:a]]]");
    // The replay has finished before frame 25 because the file stops at tick 20.
    EXPECT_EQ(ruby("$recording.is_replaying?"), "false");
}

}  // namespace
}  // namespace mlk_test

// The real executable's recording, unpaced replay and test runs: a session
// recorded with SDL input replays headless and unpaced to the same per-tick
// trace, and the exit status says whether the replay or the tests went well.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_child.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=replays\ngametitle=Replays\nversion=1\n";

// Each tick appends what the game saw (input and the generator's next
// number) to trace_live.txt or trace_replay.txt, and a line to the report
// the child script waits on.
std::string trace_game(const std::string &report) {
    // Each line is an inspected array of the tick count, the key sets, the mouse, the text and
    // rand(1000), so a replay matches the live trace only if the same input reaches the same tick
    // and the generator gives the same numbers. The score draws from rand only when a is pressed,
    // which ties the two together. The report line is the tick count and a newline, which
    // frames_until("\n") in the script waits for.
    return "REPORT = '" + report + "'\n"
           "def tick args\n"
           "  k = args.inputs.keyboard\n  m = args.inputs.mouse\n"
           "  args.state.score ||= 0\n  args.state.score += rand(10) if k.key_down.a\n"
           "  w = m.wheel && [m.wheel[:x], m.wheel[:y]]\n"
           "  line = [args.state.tick_count, k.key_down.truthy_keys, k.key_held.truthy_keys, k.key_up.truthy_keys,\n"
           "          m.x, m.y, m.button_bits, w, args.inputs.text, rand(1000), args.state.score].inspect\n"
           "  name = $recording.is_replaying? ? 'trace_replay.txt' : 'trace_live.txt'\n"
           "  $vex.append_file name, line + \"\\n\"\n"
           "  File.open(REPORT, 'a') { |f| f.write(\"#{args.state.tick_count}\\n\") }\n"
           "end\n";
}

class ReplayExe : public ::testing::Test {
protected:
    void SetUp() override {
        game_.write("metadata/game_metadata.txt", kMetadata);
        mlk_test::copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
    }

    // The engine itself on the game folder; its exit status.
    int run_exe(const std::vector<std::string> &args, std::string *out = nullptr) {
        // The game folder always comes first and the switches after it. The working directory is
        // the install folder, so the relative replay and test file names these tests pass are
        // expected to be found through the game folder.
        std::vector<std::string> argv{exe_.exe(), game_.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        mlk_test::Process p(argv, mlk_test::headless_env(), exe_.dir());
        // A process still running after 120 s comes back with a status no test here expects, so a
        // hung run fails instead of blocking the suite.
        const int status = p.wait_exit(120s);
        if (out) *out = p.out() + p.err();
        return status;
    }

    // The replay file a --record session left.
    std::string saved_replay() {
        // rfind from position 0 matches only at the start, which makes it a prefix test. Directory
        // order is unspecified, so with several replay_ files any one may be returned; one
        // --record session in a fresh folder leaves one. The empty name means none was found, and
        // the caller asserts against it.
        for (const auto &entry : std::filesystem::directory_iterator(game_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("replay_", 0) == 0) return name;
        }
        return "";
    }

    mlk_test::EngineInstall exe_;
    mlk_test::TempDir game_;
    // Initialised from game_, which is declared before it, so the folder already exists when this
    // path is built.
    std::string report_ = game_ / "report.txt";
};

// SDL_zero leaves every other field 0, and SDL_strlcpy cuts the text to the buffer and ends it
// with a NUL.
SDL_Event text_event(const char *text) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

TEST_F(ReplayExe, RecordedSessionReplaysUnpacedToTheSameTrace) {
    game_.write("app/main.rb", trace_game(report_));
    mlk_test::EngineChildRun run;
    run.game_dir = game_.path();
    run.args = {"--record", "--seed", "11"};
    run.script = [](mlk_test::EngineChild &c) {
        // Waits for the newline the first tick writes, so no input is pushed before the game is
        // running.
        if (!c.frames_until("\n")) return 2;
        static const SDL_Keycode keys[] = {SDLK_a, SDLK_b, SDLK_LEFT};
        bool down[3] = {false, false, false};
        // A fixed linear congruential generator pushes the same thousand inputs on every run. r
        // falls in 0..59: below 3 toggles keys[r], 3 to 11 moves the mouse, 12 and 13 press and
        // release the left button, 14 turns the wheel, 15 types, and 16 to 59 push nothing.
        unsigned x = 12345;
        for (int i = 0; i < 1000; ++i) {
            x = x * 1103515245u + 12345u;
            const unsigned r = (x >> 8) % 60;
            if (r < 3) {
                c.push(mlk_test::key_event(down[r] ? SDL_KEYUP : SDL_KEYDOWN, keys[r]));
                down[r] = !down[r];
            } else if (r < 12) {
                SDL_Event e;
                SDL_zero(e);
                e.type = SDL_MOUSEMOTION;
                e.motion.x = static_cast<Sint32>((x >> 4) % 1280);
                e.motion.y = static_cast<Sint32>((x >> 12) % 720);
                c.push(e);
            } else if (r < 14) {
                SDL_Event e;
                SDL_zero(e);
                e.type = r == 12 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                e.button.button = SDL_BUTTON_LEFT;
                e.button.state = r == 12 ? SDL_PRESSED : SDL_RELEASED;
                c.push(e);
            } else if (r == 14) {
                SDL_Event e;
                SDL_zero(e);
                e.type = SDL_MOUSEWHEEL;
                e.wheel.y = 1;
                c.push(e);
            } else if (r == 15) {
                // Alternates a one-byte text and a two-byte text, so multi-byte input is recorded
                // too.
                c.push(text_event(i % 2 ? "x" : "\xc3\xa9"));
            }
            c.frame();
            SDL_Delay(4);
        }
        // Two more ticks after the last push let the final inputs reach the game and the trace
        // before the child returns. The codes 2 and 3 tell which wait failed.
        return c.frames_for_lines(2) ? 0 : 3;
    };
    const int status = mlk_test::run_engine_child(run, report_);
    ASSERT_EQ(status, 0) << (game_.exists("report.txt.out") ? game_.read("report.txt.out") : "");
    const std::string replay = saved_replay();
    ASSERT_FALSE(replay.empty()) << game_.read("report.txt.out");
    const std::string live = game_.read("trace_live.txt");
    ASSERT_GT(std::count(live.begin(), live.end(), '\n'), 200) << live;
    const std::string file = game_.read(replay);
    EXPECT_NE(file.find(":key_down_raw, "), std::string::npos) << file;
    EXPECT_NE(file.find(":mouse_move, "), std::string::npos);
    EXPECT_NE(file.find(":textinput, "), std::string::npos);

    std::string out;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_exe({"--replay", replay, "--fast"}, &out), 0) << out;
    const auto took = std::chrono::steady_clock::now() - started;
    // Byte for byte: the same input on the same ticks and the same seed must give the same lines.
    EXPECT_EQ(game_.read("trace_replay.txt"), live);
    // Unpaced: far quicker than the live run's 1/60 s per tick (a loose bound for a shared machine).
    const auto ticks = std::count(live.begin(), live.end(), '\n');
    // The bound is integer milliseconds for ticks at 60 per second; for example, 600 ticks give
    // 10000 ms.
    EXPECT_LT(took, std::chrono::milliseconds(ticks * 1000 / 60)) << ticks << " ticks";
}

TEST_F(ReplayExe, FastReplayEndsNonZeroWhenTheGameRaisesOrTheFileIsMissing) {
    game_.write("app/main.rb",
                "def tick args\n  raise 'boom' if args.state.tick_count == 30\nend\n");
    // A header and no events; stopped_at 100 lies beyond the raise at tick 30, so the game raises
    // before the replay can end.
    game_.write("r.txt", "replay_version 2.0\nstopped_at 100\nseed 3\nrecorded_at now\n");
    std::string out;
    EXPECT_EQ(run_exe({"--replay", "r.txt", "--fast"}, &out), 1) << out;
    EXPECT_NE(out.find("The game raised during the replay (30, 30):"), std::string::npos) << out;
    EXPECT_EQ(run_exe({"--replay", "none.txt", "--fast"}, &out), 1) << out;
    EXPECT_NE(out.find("The replay file =none.txt= could not be read."), std::string::npos) << out;
    // Each run_exe starts a new process, so the rewritten tick is loaded and the same r.txt now
    // runs to its end and succeeds.
    game_.write("app/main.rb", "def tick args\nend\n");
    EXPECT_EQ(run_exe({"--replay", "r.txt", "--fast"}, &out), 0) << out;
    EXPECT_NE(out.find("Replay completed [r.txt]."), std::string::npos) << out;
}

struct TestRunCase {
    const char *name;
    const char *tests;  // app/tests.rb, or nullptr for none
    int status;
    const char *line;
};

class TestSwitchExe : public ReplayExe, public ::testing::WithParamInterface<TestRunCase> {};

TEST_P(TestSwitchExe, ExitStatusFollowsTheResults) {
    const TestRunCase &c = GetParam();
    game_.write("app/main.rb", "def tick args\nend\n");
    if (c.tests) game_.write("app/tests.rb", c.tests);
    std::string out;
    EXPECT_EQ(run_exe({"--test", "app/tests.rb"}, &out), c.status) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
}

// Passing expects one passed test although two are defined, because test_b asserts nothing.
// BadlyDeclared takes args alone, without assert. Missing leaves app/tests.rb unwritten.
INSTANTIATE_TEST_SUITE_P(
    Host, TestSwitchExe,
    ::testing::Values(
        TestRunCase{"Passing", "def test_a args, assert; assert.ok!; end\ndef test_b args, assert; end\n", 0,
                    "1 test(s) passed."},
        TestRunCase{"Failing", "def test_a args, assert; assert.ok!; end\ndef test_b args, assert; assert.true! nil; end\n",
                    1, "1 test(s) failed."},
        TestRunCase{"BadlyDeclared", "def test_a args; end\n", 1, "I found a test method called :test_a."},
        TestRunCase{"Missing", nullptr, 1, "The test file =app/tests.rb= could not be loaded; no test ran."}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

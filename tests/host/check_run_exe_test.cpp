// Check runs with the real executable: --frames ends the run after exactly N
// frames with a status that says whether the game raised, and --screenshot
// writes what the chosen frames drew, also when a replay feeds the input.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=check\ngametitle=Check\nversion=1\n";

// Each frame the game notes its tick_count in ticks.txt and paints the
// background with it (red = tick_count, green = 40 * key presses so far); it
// raises in frame `raise_at` when that is not negative.
std::string frame_game(int raise_at) {
    return "def tick args\n"
           "  args.state.presses ||= 0\n"
           "  args.state.presses += 1 if args.inputs.keyboard.key_down.a\n"
           "  $vex.append_file 'ticks.txt', \"#{args.state.tick_count}\\n\"\n"
           "  raise 'raised on purpose' if args.state.tick_count == " + std::to_string(raise_at) + "\n"
           "  args.outputs.background_color = [args.state.tick_count % 256, 40 * args.state.presses, 0]\n"
           "end\n";
}

// Two presses of "a", seen by the game in frames 3 and 8 of the replay.
const char *kReplay =
    "replay_version 2.0\nstopped_at 500\nseed 7\nrecorded_at now\n"
    "[:key_down_raw, 97, 0, 2, 1, 2]\n[:key_up_raw, 97, 0, 2, 2, 4]\n"
    "[:key_down_raw, 97, 0, 2, 3, 7]\n[:key_up_raw, 97, 0, 2, 4, 9]\n";

struct Shot {
    int frame;
    int red;     // expected background red (the frame's tick_count)
    int green;   // expected green (40 per key press)
};

struct CheckCase {
    const char *name;
    int raise_at;                 // -1: the game never raises
    std::vector<std::string> switches;
    int status;
    std::vector<int> ticks;       // tick_count of the frames the game ran, first and last (empty: not checked)
    std::vector<Shot> shots;      // screenshots shots/<frame>.png
    const char *log_has = nullptr;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CheckRun : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRun, EndsAfterItsFramesWithTheirScreenshots) {
    const CheckCase &c = GetParam();
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", kMetadata);
    dir.write("game/app/main.rb", frame_game(c.raise_at));
    dir.write("game/input.txt", kReplay);
    std::vector<std::string> argv{install.exe(), "game"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    for (const Shot &s : c.shots) {
        // Relative to the current directory, which is the install folder.
        argv.push_back("--screenshot");
        argv.push_back(std::to_string(s.frame) + ":shots/" + std::to_string(s.frame) + ".png");
    }
    mlk_test::Process p(argv, mlk_test::headless_env(), install.dir());
    const int status = p.wait_exit(120s);
    ASSERT_NE(status, -1) << "the run did not end:\n" << p.out();
    EXPECT_EQ(status, c.status) << p.out() << p.err();

    const std::string ticks = dir.exists("game/ticks.txt") ? dir.read("game/ticks.txt") : "";
    if (!c.ticks.empty()) {
        // The game's frames since the count began: from the first to the last, each once.
        const std::string last = std::to_string(c.ticks[1]) + "\n";
        ASSERT_GE(ticks.size(), last.size()) << ticks;
        EXPECT_EQ(ticks.substr(ticks.size() - last.size()), last) << ticks;
        std::string expected;
        for (int t = c.ticks[0]; t <= c.ticks[1]; ++t) expected += std::to_string(t) + "\n";
        EXPECT_NE(ticks.find(expected), std::string::npos) << ticks;
        EXPECT_EQ(ticks.find(std::to_string(c.ticks[1] + 1) + "\n"), std::string::npos) << "ran too long:\n" << ticks;
    }
    for (const Shot &s : c.shots) {
        const mlk_test::Image image = mlk_test::read_png(install.dir() + "/shots/" + std::to_string(s.frame) + ".png");
        ASSERT_EQ(image.width, 1280) << "frame " << s.frame << "\n" << p.out();
        ASSERT_EQ(image.height, 720);
        // A corner far from the console and the notification bar.
        EXPECT_EQ(image.at(1270, 10, 0), s.red) << "frame " << s.frame;
        EXPECT_EQ(image.at(1270, 10, 1), s.green) << "frame " << s.frame;
    }
    if (c.log_has) {
        EXPECT_NE(p.out().find(c.log_has), std::string::npos) << p.out();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CheckRun,
    ::testing::Values(
        CheckCase{"FramesCountFromTheFirstTick", -1, {"--frames", "30"}, 0, {0, 29}, {{0, 0, 0}, {17, 17, 0}, {29, 29, 0}}},
        CheckCase{"AScreenshotPastTheEndIsNamed", -1, {"--frames", "5", "--screenshot", "9:late.png"}, 0, {0, 4}, {},
                  "will not be taken"},
        // The run goes on to its end after the exception (the console shows it) and then fails.
        CheckCase{"ARaisingGameEndsWithStatusOne", 10, {"--frames", "20"}, 1, {0, 10}, {{5, 5, 0}}},
        // Frames count from the replay's first, where the replay's input lines up.
        CheckCase{"ReplayFeedsTheInput", -1, {"--replay", "input.txt", "--frames", "12"}, 0, {0, 11},
                  {{2, 2, 0}, {3, 3, 40}, {11, 11, 80}}},
        // Without --frames the screenshot is still taken; the replay's end ends the run.
        CheckCase{"ScreenshotWithAFastReplay", -1, {"--replay", "input.txt", "--fast"}, 0, {}, {{8, 8, 80}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A game that never gets to tick (its file does not parse) still ends, failed.
TEST(CheckRunBrokenGame, EndsWithStatusOne) {
    mlk_test::EngineInstall install;
    install.folder().write("game/metadata/game_metadata.txt", kMetadata);
    install.folder().write("game/app/main.rb", "def tick args\n  x = \n");
    mlk_test::Process p({install.exe(), "game", "--frames", "10"}, mlk_test::headless_env(), install.dir());
    const int status = p.wait_exit(120s);
    EXPECT_EQ(status, 1) << p.out();
    EXPECT_NE(p.out().find("Check run: 10 frame(s) done; the game raised."), std::string::npos) << p.out();
}

}  // namespace

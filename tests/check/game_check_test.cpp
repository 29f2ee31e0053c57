// Game folders (the examples and the bundled game) checked as a player would
// meet them, with the real executable: each runs headless for a fixed number of frames from a copy of its folder,
// with scripted input from a replay file where it has one. The run must end
// with status 0 and a log without warnings or errors, chosen frames must
// match their golden pictures (tests/check/golden/<name>_<frame>.png), and
// files the game writes must hold what they should. A game with a tests.rb
// also has it run by the test runner (--test).
//
// Adding a game is one row of kGames. MLK_UPDATE_GOLDENS=1 writes the
// pictures this build draws as the new goldens; look at every one before
// committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct GameCheck {
    const char *name;          // the test's name, and the goldens' prefix
    const char *folder;        // the game folder, relative to the source tree
    const char *replay;        // a replay file (relative to the source tree) fed as input, or null
    int frames;                // how long the run lasts
    std::vector<int> shots;    // frames compared with their goldens
    // Files the run leaves in the game's folder, each with a text it must hold.
    std::vector<std::pair<std::string, std::string>> written = {};
    const char *test_file = nullptr;  // run with --test as well (relative to the game folder)
};

const GameCheck kGames[] = {
    {"move_sprite", "examples/move_sprite", "tests/check/input/move_sprite.txt", 150, {149}},
    {"platformer", "examples/platformer", "tests/check/input/platformer.txt", 240, {100, 239}},
    {"text_layout", "examples/text_layout", "tests/check/input/text_layout.txt", 120, {119}},
    {"sound", "examples/sound", "tests/check/input/sound.txt", 150, {149}},
    {"render_target_camera", "examples/render_target_camera", "tests/check/input/render_target_camera.txt", 180, {179}},
    {"particles", "examples/particles", "tests/check/input/particles.txt", 150, {149}},
    {"save_load", "examples/save_load", "tests/check/input/save_load.txt", 150, {149},
     {{"saves/progress.txt", ":coins=>3"}}},
    {"replay_test", "examples/replay_test", "examples/replay_test/replays/walk.txt", 160, {159}, {},
     "app/tests.rb"},
    // The bundled game: ten seconds of keyboard, mouse and controller play; the
    // title before the replay presses Enter, play well after. The flight gathers
    // an ember, a new best, saved at once.
    {"mygame", "mygame", "tests/games/mygame/replay.txt", 600, {180, 480},
     {{"data/save-a.txt", "ember-drift-save 1\n1 "}}, "tests/save_tests.rb"},
};

// A row shows as its name in test listings.
void PrintTo(const GameCheck &g, std::ostream *os) { *os << g.name; }

// Channel differences up to this count as equal; a few pixels may differ more
// (glyph and rotated edges).
constexpr int kTolerance = 16;
constexpr double kMaxDifferingShare = 0.002;

bool updating() {
    const char *v = std::getenv("MLK_UPDATE_GOLDENS");
    return v && *v && std::string(v) != "0";
}

std::string source(const std::string &relative) { return std::string(MLK_SOURCE_DIR) + "/" + relative; }

// Warning ("#") and error ("!") lines of a log, with the lines that continue them.
std::vector<std::string> complaints(const std::string &log) {
    static const std::regex entry("^[*?#!-] [0-9]+ \\[");
    std::vector<std::string> found;
    bool in_complaint = false;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (std::regex_search(line, entry)) {
            in_complaint = line[0] == '#' || line[0] == '!';
        }
        if (in_complaint) found.push_back(line);
        start = end + 1;
    }
    return found;
}

void expect_matches_golden(const std::string &name, int frame, const std::string &picture) {
    const std::string golden_path = source("tests/check/golden/" + name + "_" + std::to_string(frame) + ".png");
    const mlk_test::Image actual = mlk_test::read_png(picture);
    ASSERT_GT(actual.width, 0) << "no screenshot of frame " << frame << " at " << picture;
    if (updating()) {
        ASSERT_TRUE(mlk_test::write_png(golden_path, actual)) << golden_path;
        return;
    }
    const mlk_test::Image golden = mlk_test::read_png(golden_path);
    ASSERT_GT(golden.width, 0) << "no golden picture " << golden_path
                               << " (run with MLK_UPDATE_GOLDENS=1 and check it by eye)";
    ASSERT_EQ(golden.width, actual.width);
    ASSERT_EQ(golden.height, actual.height);
    const size_t differing = mlk_test::count_differences(golden, actual, kTolerance);
    const size_t allowed = static_cast<size_t>(kMaxDifferingShare * actual.width * actual.height);
    if (differing > allowed) {
        const std::string kept = std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(frame) + "_actual.png";
        fs::copy_file(picture, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << differing << " pixels differ from " << golden_path << " (at most " << allowed
                      << " may); this build's picture is in " << kept;
    }
}

class GameCheckRun : public ::testing::TestWithParam<GameCheck> {
protected:
    // A copy of the game, so the run's logs and files stay out of the source tree.
    std::string copy_game(const GameCheck &g) {
        const std::string game = root() / "game";
        fs::copy(source(g.folder), game, fs::copy_options::recursive);
        for (const char *left : {"logs", "saves", "data", "tmp"}) {
            fs::remove_all(fs::path(game) / left);
        }
        return game;
    }

    fs::path root() const { return fs::path(dir_.path()); }

    mlk_test::TempDir dir_;
};

TEST_P(GameCheckRun, RunsCleanAndDrawsItsGoldens) {
    const GameCheck &g = GetParam();
    const std::string game = copy_game(g);
    // Port 0: the development server takes any free port, so runs side by side never collide.
    std::vector<std::string> argv{MLK_EXE_PATH, game, "--frames", std::to_string(g.frames), "--set", "devserver.port", "0"};
    if (g.replay) {
        // The engine reads a replay from the game's folder.
        fs::copy_file(source(g.replay), fs::path(game) / "check_input.txt", fs::copy_options::overwrite_existing);
        argv.insert(argv.end(), {"--replay", "check_input.txt"});
    }
    for (int frame : g.shots) {
        const fs::path shot = root() / "shots" / (std::to_string(frame) + ".png");
        argv.insert(argv.end(), {"--screenshot", std::to_string(frame) + ":" + shot.string()});
    }
    mlk_test::Process p(argv, mlk_test::headless_env(), dir_.path());
    const int status = p.wait_exit(300s);
    const std::string log = p.out() + p.err();
    ASSERT_NE(status, -1) << "the run did not end:\n" << log;
    EXPECT_EQ(status, 0) << log;
    const std::vector<std::string> bad = complaints(log);
    EXPECT_TRUE(bad.empty()) << "warnings or errors in the log:\n"
                             << [&] {
                                    std::string all;
                                    for (const auto &line : bad) all += line + "\n";
                                    return all;
                                }();
    for (int frame : g.shots) {
        expect_matches_golden(g.name, frame, (root() / "shots" / (std::to_string(frame) + ".png")).string());
    }
    for (const auto &[file, text] : g.written) {
        const fs::path path = fs::path(game) / file;
        ASSERT_TRUE(fs::exists(path)) << file << " was not written";
        const std::string content = mlk_test::read_file(path.string());
        EXPECT_NE(content.find(text), std::string::npos) << file << " lacks " << text << ":\n" << content;
    }
}

INSTANTIATE_TEST_SUITE_P(Games, GameCheckRun, ::testing::ValuesIn(kGames),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<GameCheck> games_with_tests() {
    std::vector<GameCheck> found;
    for (const GameCheck &g : kGames) {
        if (g.test_file) found.push_back(g);
    }
    return found;
}

class GameTests : public GameCheckRun {};

TEST_P(GameTests, Pass) {
    const GameCheck &g = GetParam();
    const std::string game = copy_game(g);
    mlk_test::Process p({MLK_EXE_PATH, game, "--test", g.test_file, "--set", "devserver.port", "0"},
                        mlk_test::headless_env(), dir_.path());
    const int status = p.wait_exit(300s);
    const std::string log = p.out() + p.err();
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(complaints(log).empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(Games, GameTests, ::testing::ValuesIn(games_with_tests()),
                         [](const auto &info) { return std::string(info.param.name); });

// The log check itself: what counts as a complaint.
TEST(GameCheckLog, FindsWarningsAndErrorsWithTheirLines) {
    const std::string log = "- 000000 [Engine] fine\n"
                            "# 000001 [Game] * WARNING:\nsomething odd\n"
                            "- 000002 [Engine] fine again\n"
                            "! 000003 [Render] broken\n";
    const std::vector<std::string> expected{"# 000001 [Game] * WARNING:", "something odd", "! 000003 [Render] broken"};
    EXPECT_EQ(complaints(log), expected);
    EXPECT_TRUE(complaints("- 000000 [Engine] # not a warning\n? 000001 [Game] ! nor an error\n").empty());
}

}  // namespace

// The bundled game, run by the real executable from a copy beside it: played
// headless for ten seconds of frames from a scripted replay (keyboard, mouse
// and controller), with a clean log, its best score written, and its title
// and play screens as checked by eye (golden pictures under the software
// renderer; MLK_UPDATE_GOLDENS=1 writes new ones: look at them before
// committing). Its own tests of the save files pass too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Channel differences up to this count as equal; a few pixels may differ more
// (edges of turned sprites and glyphs).
constexpr int kTolerance = 16;
constexpr double kMaxDifferingShare = 0.002;

bool updating_goldens() {
    const char *v = std::getenv("MLK_UPDATE_GOLDENS");
    return v && *v && std::string(v) != "0";
}

void expect_matches_golden(const std::string &actual_path, const std::string &name) {
    const std::string golden_path = std::string(MLK_SOURCE_DIR) + "/tests/host/golden/" + name + ".png";
    const mlk_test::Image actual = mlk_test::read_png(actual_path);
    ASSERT_GT(actual.width, 0) << "no screenshot " << actual_path;
    if (updating_goldens()) {
        ASSERT_TRUE(mlk_test::write_png(golden_path, actual)) << golden_path;
        return;
    }
    const mlk_test::Image golden = mlk_test::read_png(golden_path);
    ASSERT_GT(golden.width, 0) << "no golden picture " << golden_path << " (run with MLK_UPDATE_GOLDENS=1 and check it by eye)";
    ASSERT_EQ(golden.width, actual.width);
    ASSERT_EQ(golden.height, actual.height);
    const size_t differing = mlk_test::count_differences(golden, actual, kTolerance);
    const size_t allowed = static_cast<size_t>(kMaxDifferingShare * actual.width * actual.height);
    if (differing > allowed) {
        const std::string kept = std::string(::testing::TempDir()) + "/" + name + "_actual.png";
        mlk_test::write_png(kept, actual);
        ADD_FAILURE() << differing << " pixels differ from " << golden_path << " (at most " << allowed
                      << " may); this build's picture is in " << kept;
    }
}

class BundledGame : public ::testing::Test {
protected:
    void SetUp() override {
        // What the repository holds; never what a run left in the source folder.
        fs::create_directories(game_);
        for (const char *part : {"app", "metadata", "tests"}) {
            fs::copy(fs::path(MLK_SOURCE_DIR) / "mygame" / part, fs::path(game_) / part, fs::copy_options::recursive);
        }
        mlk_test::copy_file(std::string(MLK_SOURCE_DIR) + "/tests/games/mygame/replay.txt", game_ + "/replay.txt");
    }

    int run(const std::vector<std::string> &args, std::string *out) {
        std::vector<std::string> argv{exe_.exe()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Any free port for the development server: another one may hold the usual.
        argv.insert(argv.end(), {"--set", "devserver.port", "0"});
        mlk_test::Process p(argv, mlk_test::headless_env(), exe_.dir());
        const int status = p.wait_exit(180s);
        *out = p.out() + p.err();
        return status;
    }

    // Log lines at warning ('#') or error ('!') level.
    static std::vector<std::string> complaints(const std::string &log) {
        std::vector<std::string> found;
        for (const char *mark : {"\n# ", "\n! "}) {
            for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
                found.push_back(log.substr(at + 1, log.find('\n', at + 1) - at - 1));
            }
        }
        return found;
    }

    mlk_test::EngineInstall exe_;
    std::string game_ = exe_.dir() + "/mygame";
};

TEST_F(BundledGame, TenScriptedSecondsPlayCleanlyAndKeepTheBestScore) {
    std::string out;
    // The title screen before the replay presses Enter, play well after.
    ASSERT_EQ(run({"mygame", "--replay", "replay.txt", "--frames", "600", "--screenshot", "180:title.png",
                   "--screenshot", "480:play.png"},
                  &out),
              0)
        << out;
    const std::string log = mlk_test::read_file(game_ + "/logs/mygame.log");
    EXPECT_EQ(complaints(log), std::vector<std::string>{}) << log;
    // The scripted flight gathers an ember: a new best, saved at once.
    ASSERT_TRUE(fs::exists(game_ + "/data/save-a.txt")) << log;
    const std::string save = mlk_test::read_file(game_ + "/data/save-a.txt");
    EXPECT_EQ(save.rfind("ember-drift-save 1\n1 ", 0), 0u) << save;
    EXPECT_FALSE(fs::exists(game_ + "/data/save-b.txt"));
    expect_matches_golden(exe_.dir() + "/title.png", "mygame_title");
    expect_matches_golden(exe_.dir() + "/play.png", "mygame_play");
}

TEST_F(BundledGame, ItsOwnSaveTestsPass) {
    std::string out;
    EXPECT_EQ(run({"mygame", "--test", "tests/save_tests.rb"}, &out), 0) << out;
    EXPECT_NE(out.find("0 test(s) failed."), std::string::npos) << out;
    EXPECT_EQ(out.find("0 test(s) passed."), std::string::npos) << out;
}

}  // namespace

// `marrowlark --new NAME` run as a developer would: the folder it writes runs
// at once, headless, with a clean log; it never overwrites anything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A short scripted run: an arrow key held, a click; quits when it ends.
const char *kReplay =
    "replay_version 2.0\nseed 1\nstopped_at 90\nrecorded_at scripted\n"
    "[:key_down_raw, 1073741903, 0, 2, 1, 10]\n"
    "[:key_up_raw, 1073741903, 0, 2, 2, 40]\n"
    "[:mouse_move, 200, 150, 2, 3, 50]\n"
    "[:mouse_button_pressed, 1, nil, 1, 4, 51]\n"
    "[:mouse_button_up, 1, nil, 1, 5, 53]\n";

class NewGame : public ::testing::Test {
protected:
    // The executable run in the work folder; its exit status, its output in *out.
    int run(const std::vector<std::string> &args, std::string *out) {
        std::vector<std::string> argv{exe_.exe()};
        argv.insert(argv.end(), args.begin(), args.end());
        mlk_test::Process p(argv, mlk_test::headless_env(), work_.path());
        const int status = p.wait_exit(120s);
        *out = p.out() + p.err();
        return status;
    }

    mlk_test::EngineInstall exe_;
    mlk_test::TempDir work_;
};

TEST_F(NewGame, WritesAGameThatRunsAtOnce) {
    std::string out;
    ASSERT_EQ(run({"--new", "Sky Lark"}, &out), 0) << out;
    EXPECT_NE(out.find(exe_.exe() + " 'Sky Lark'"), std::string::npos) << out;
    for (const char *file : {"app/main.rb", "metadata/game_metadata.txt", "sprites/lark.png", "metadata/icon.png"}) {
        EXPECT_TRUE(work_.exists(std::string("Sky Lark/") + file)) << file;
    }
    const std::string metadata = work_.read("Sky Lark/metadata/game_metadata.txt");
    EXPECT_NE(metadata.find("gameid=sky-lark\n"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("gametitle=Sky Lark\n"), std::string::npos) << metadata;
    // Nothing but the game is left in the work folder (no half-made staging folder).
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 1);

    work_.write("Sky Lark/replay.txt", kReplay);
    // Any free port for the development server: another one may hold the usual.
    ASSERT_EQ(run({"Sky Lark", "--replay", "replay.txt", "--fast", "--set", "devserver.port", "0"}, &out), 0) << out;
    const std::string log = work_.read("Sky Lark/logs/sky-lark.log");
    // No warning ('#') or error ('!') entry.
    EXPECT_EQ(log.find("\n# "), std::string::npos) << log;
    EXPECT_EQ(log.find("\n! "), std::string::npos) << log;
    EXPECT_NE(log.find("Game Title: Sky Lark"), std::string::npos) << log;
}

TEST_F(NewGame, RefusesWhatCannotOrMustNotBeWritten) {
    work_.write("taken/app/main.rb", "def tick args; end\n");
    work_.write("a-file", "mine");
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"taken", "already exists"},
        {"taken/", "already exists"},
        {"a-file", "already exists"},
        {"no/such/parent", "No such file or directory"},
        {"", "needs the name"},
        {"..", "needs the name"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(run({"--new", c.name}, &out), 1) << c.name << ": " << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ": " << out;
    }
    std::string out;
    EXPECT_EQ(run({"--new"}, &out), 1) << out;
    EXPECT_EQ(work_.read("taken/app/main.rb"), "def tick args; end\n");
    EXPECT_EQ(work_.read("a-file"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(work_.path()), fs::directory_iterator()), 2);
}

}  // namespace

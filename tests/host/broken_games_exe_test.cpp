// Games with one mistake each (tests/games/broken/), run by the real
// executable headless: what the developer reads in the log (and, for an
// exception, in the exported state the console shows and the console's
// pre-filled prompt), with the game's file and line; then the corrected
// app/main.rb is saved and the running game picks it up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

const char *kResumed = "def tick args\n  puts \"RESUMED #{args.state.tick_count}\" if args.state.tick_count % 20 == 0\nend\n";

struct BrokenGame {
    const char *name;        // folder under tests/games/broken/
    const char *first_line;  // the first line of the message the developer reads
    const char *detail;      // a later line of the same message (the file and line), or nullptr
    bool exception;          // reported as an exception: exported, console opened
    const char *never;       // a text the log must not hold before the fix, or nullptr
    bool fixed_by_reload;    // saving kResumed as app/main.rb gets the game running
    const char *also = nullptr;  // another message told exactly once, or nullptr
};

// The log's lines without their "- 000123 [Subsystem] " prefix; a message's
// later lines have none.
std::vector<std::string> messages(const std::string &log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find("] ");
        const bool prefixed = line.size() > 10 && line[1] == ' ' && std::isdigit(static_cast<unsigned char>(line[2])) &&
                              close != std::string::npos && line.find(" [") < close;
        out.push_back(prefixed ? line.substr(close + 2) : line);
    }
    return out;
}

// Index of the line equal to `first`, or -1.
int find_line(const std::vector<std::string> &lines, const std::string &first) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == first) return static_cast<int>(i);
    }
    return -1;
}

size_t count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void copy_game(const std::string &name, const std::string &to) {
    std::filesystem::copy(std::string(MLK_SOURCE_DIR) + "/tests/games/broken/" + name, to,
                          std::filesystem::copy_options::recursive);
}

// Writes a file with a modification time later than any it had, so the
// change is seen even within the same second.
void save(const std::string &path, const std::string &text, time_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    mlk_test::write_file(path, text);
    struct utimbuf times {mtime, mtime};
    utime(path.c_str(), &times);
}

const BrokenGame kGames[] = {
    {"tick_raises", "* EXCEPTION: divided by 0", "*** app/main.rb:2:in tick", true, nullptr, true},
    {"boot_raises", "* EXCEPTION: boot broke", "*** app/main.rb:2:in boot", true, nullptr, true},
    {"top_level_raises", "* EXCEPTION: uninitialized constant Speeds", "*** app/main.rb:1", true,
     "=app/main.rb= reloaded", true},
    {"syntax_error", "** Failed to reload app/main.rb.", "line ", true, "=app/main.rb= reloaded", true},
    {"no_main", "* ERROR: The game has no app/main.rb.", "game/app/main.rb does not exist.", true, "set to ~:ready~",
     true},
    {"no_tick", "* ERROR: No ~tick~ method is defined.", "Methods it defines: tik.", true, nullptr, true},
    {"label_string", "* ERROR: args.outputs.labels << \"hello\": a String cannot be drawn.",
     "*** app/main.rb:2:in tick", true, "undefined method", true},
    {"sprite_integer", "* ERROR: args.outputs.sprites << 42: an Integer cannot be drawn.", "*** app/main.rb:3:in tick",
     true, nullptr, true},
    {"solid_string_width",
     "* WARNING: args.outputs.solids: w is \"40\" (a String), not a number; the primitive is drawn as if it had no w.",
     "** Pushed at app/main.rb:2:in tick", false, nullptr, false},
    {"missing_files", "Sprite 'sprites/not_there.png' could not be loaded", nullptr, false, nullptr, false,
     "Font 'fonts/not_there.ttf' could not be loaded"},
};

class BrokenGames : public ::testing::TestWithParam<BrokenGame> {};

TEST_P(BrokenGames, SayWhatIsWrongAndResumeOnceFixed) {
    const BrokenGame &g = GetParam();
    mlk_test::EngineInstall install;
    const std::string game = install.dir() + "/game";
    copy_game(g.name, game);
    time_t stamp = time(nullptr) - 1000;
    if (std::filesystem::exists(game + "/app/main.rb")) {
        struct utimbuf times {stamp, stamp};
        utime((game + "/app/main.rb").c_str(), &times);
    }
    mlk_test::Process p({install.exe(), "game"}, mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output(g.first_line, 30s)) << p.out() << p.err();

    const std::vector<std::string> lines = messages(p.out());
    const int at = find_line(lines, g.first_line);
    // A line of text that merely contains it (the sprite case) is enough
    // where the message is one line with more after the path.
    if (at < 0) {
        EXPECT_FALSE(mlk_test::lines_containing(p.out(), g.first_line).empty());
    }
    if (g.detail) {
        ASSERT_GE(at, 0) << "the message starts with its own line\n" << p.out();
        bool found = false;
        for (size_t i = static_cast<size_t>(at) + 1; i < lines.size() && i < static_cast<size_t>(at) + 12; ++i) {
            found = found || lines[i].find(g.detail) != std::string::npos;
        }
        EXPECT_TRUE(found) << "'" << g.detail << "' follows the first line\n" << p.out();
    }
    if (g.exception) {
        // The formatted text the console shows is what the export holds; the
        // console opened with its prompt pre-filled to reset the game.
        ASSERT_TRUE(p.wait_for_output("logs/exceptions/current.txt", 10s)) << p.out();
        const std::string exported = install.folder().read("game/logs/exceptions/current.txt");
        EXPECT_NE(exported.find("# " + std::string(g.first_line) + "\n"), std::string::npos) << exported;
        EXPECT_NE(install.folder().read("game/logs/console_history.txt").find("$vex.reset seed: "), std::string::npos);
    }

    if (g.never) {
        // Judged before the fix, which rightly reloads and readies the game.
        EXPECT_EQ(p.out().find(g.never), std::string::npos) << p.out();
    }

    if (g.fixed_by_reload) {
        save(game + "/app/main.rb", kResumed, stamp += 100);
        EXPECT_TRUE(p.wait_for_output("RESUMED", 15s)) << "the fixed game runs\n" << p.out();
    } else {
        // A mistake that does not stop the game is told once, however many
        // frames repeat it (the reload comes a second of frames later at least).
        save(game + "/app/main.rb", kResumed, stamp += 100);
        EXPECT_TRUE(p.wait_for_output("RESUMED", 15s)) << p.out();
        EXPECT_EQ(count(p.out(), g.first_line), 1u) << p.out();
        if (g.also) {
            EXPECT_EQ(count(p.out(), g.also), 1u) << p.out();
        }
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
    // The log file holds what standard output showed.
    EXPECT_NE(install.folder().read(std::string("game/logs/broken_") + g.name + ".log").find(g.first_line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Mistakes, BrokenGames, ::testing::ValuesIn(kGames),
                         [](const ::testing::TestParamInfo<BrokenGame> &info) { return std::string(info.param.name); });

// A syntax error at start-up is reported as a failure and never as a reload.
TEST(BrokenGamesStartUp, ASyntaxErrorIsNeverCalledReloadedOrReady) {
    mlk_test::EngineInstall install;
    copy_game("syntax_error", install.dir() + "/game");
    mlk_test::Process p({install.exe(), "game"}, mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output("=app/main.rb= failed to load.", 30s)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_output("Failed to reload app/main.rb", 5s)) << p.out();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
    EXPECT_EQ(p.out().find("=app/main.rb= reloaded"), std::string::npos) << p.out();
    EXPECT_EQ(p.out().find("set to ~:ready~"), std::string::npos) << p.out();
}

// Start-up names the two places files go and the canvas the game draws on;
// two games with the same id, run from one installation, keep their own logs.
TEST(BrokenGamesStartUp, LogsWhereFilesGoAndTheCanvasSize) {
    mlk_test::EngineInstall install;
    for (const char *folder : {"one", "two"}) {
        copy_game("tick_raises", install.dir() + "/" + folder);
        mlk_test::Process p({install.exe(), folder}, mlk_test::headless_env(), install.dir());
        ASSERT_TRUE(p.wait_for_output("Janitor is using", 30s)) << p.out() << p.err();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(20s), 0);
        const std::vector<std::string> lines = messages(p.out());
        EXPECT_GE(find_line(lines, std::string("Game files (write_file, screenshots) go to: ") + folder), 0) << p.out();
        EXPECT_GE(find_line(lines, std::string("Logs and exported state go to: ") + folder + "/logs"), 0) << p.out();
        EXPECT_GE(find_line(lines, "Logical render size: 1280x720"), 0) << p.out();
    }
    EXPECT_NE(install.folder().read("one/logs/broken_tick_raises.log").find("Game Dir: one"), std::string::npos);
    EXPECT_NE(install.folder().read("two/logs/broken_tick_raises.log").find("Game Dir: two"), std::string::npos);
    EXPECT_FALSE(install.folder().exists("logs/broken_tick_raises.log"));
}

}  // namespace

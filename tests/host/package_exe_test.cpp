// tools/package run on the bundled game: the folder and the .tar.gz it makes,
// unpacked somewhere else, run headless with no source tree in reach, write
// only to the player's data folder and leave the unpacked folder as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every entry below a folder with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const std::string &folder) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> entries;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[entry.path().string()] = {size, entry.last_write_time()};
    }
    return entries;
}

int run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd,
        std::string *out) {
    mlk_test::Process p(argv, env, cwd);
    const int status = p.wait_exit(180s);
    *out = p.out() + p.err();
    return status;
}

TEST(Package, TheShippedGameRunsAnywhereAndWritesOnlyToThePlayersFolder) {
    mlk_test::TempDir game, out, unpacked, home, elsewhere;
    for (const char *part : {"app", "metadata"}) {
        fs::copy(fs::path(MLK_SOURCE_DIR) / "mygame" / part, fs::path(game.path()) / part, fs::copy_options::recursive);
    }
    // What development runs leave in a game folder stays out of the package.
    game.write("logs/mygame.log", "an old log\n");
    game.write("tmp/src_backup/boot.txt", "1\n");
    game.write("data/save-a.txt", "ember-drift-save 1\n40 900 40\n0\n");

    const std::string exe = MLK_EXE_PATH;
    std::string log;
    const std::vector<std::string> build_env{"MLK_BUILD_DIR=" + exe.substr(0, exe.rfind('/'))};
    ASSERT_EQ(run({std::string(MLK_SOURCE_DIR) + "/tools/package", game.path(), out.path()}, build_env, "", &log), 0)
        << log;
    for (const char *file : {"marrowlark", "font.ttf", "console-logo.png", "game.zip"}) {
        EXPECT_TRUE(out.exists(std::string("mygame/") + file)) << file << "\n" << log;
    }
    ASSERT_TRUE(out.exists("mygame.tar.gz")) << log;
    // The archive's entry names are plain text in it.
    const std::string zip = out.read("mygame/game.zip");
    EXPECT_NE(zip.find("metadata/MARROWLARK_PRODUCTION_BUILD"), std::string::npos);
    EXPECT_NE(zip.find("app/main.rb"), std::string::npos);
    for (const char *left_out : {"logs/mygame.log", "tmp/src_backup", "data/save-a.txt"}) {
        EXPECT_EQ(zip.find(left_out), std::string::npos) << left_out;
    }

    ASSERT_EQ(run({"/bin/tar", "-xzf", out / "mygame.tar.gz", "-C", unpacked.path()}, {}, "", &log), 0) << log;
    const auto before = snapshot(unpacked.path());
    const std::string player = home / "data/Ember Drift";
    mlk_test::write_file(player + "/replay.txt",
                         mlk_test::read_file(std::string(MLK_SOURCE_DIR) + "/tests/games/mygame/replay.txt"));
    std::vector<std::string> env = mlk_test::headless_env();
    env.push_back("HOME=" + home.path());
    env.push_back("XDG_DATA_HOME=" + (home / "data"));
    // The scripted run names the archive (a replay needs the game folder argument).
    ASSERT_EQ(run({unpacked / "mygame/marrowlark", unpacked / "mygame/game.zip", "--replay", "replay.txt", "--fast"},
                  env, elsewhere.path(), &log),
              0)
        << log;
    // As a player starts it: no argument, the archive beside the executable found by itself.
    {
        mlk_test::Process p({unpacked / "mygame/marrowlark", "--set", "log.stdout", "true"}, env, elsewhere.path());
        EXPECT_TRUE(p.wait_for_output("set to ~:ready~", 60s)) << p.out() << p.err();
        EXPECT_NE(p.out().find("Game Dir: " + (unpacked / "mygame/game.zip")), std::string::npos) << p.out();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(30s), 0) << p.out() << p.err();
    }

    EXPECT_EQ(snapshot(unpacked.path()), before);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    const std::string game_log = mlk_test::read_file(player + "/logs/mygame.log");
    EXPECT_NE(game_log.find("Production Build: yes"), std::string::npos) << game_log;
    EXPECT_EQ(game_log.find("\n# "), std::string::npos) << game_log;
    EXPECT_EQ(game_log.find("\n! "), std::string::npos) << game_log;
    // The player's own first best score, not the developer's.
    ASSERT_TRUE(fs::exists(player + "/data/save-a.txt")) << game_log;
    EXPECT_EQ(mlk_test::read_file(player + "/data/save-a.txt").rfind("ember-drift-save 1\n1 1 ", 0), 0u);
}

TEST(Package, RefusesAFolderThatIsNotAGame) {
    mlk_test::TempDir not_a_game, out;
    not_a_game.write("README.txt", "hello\n");
    std::string log;
    const std::string exe = MLK_EXE_PATH;
    EXPECT_EQ(run({std::string(MLK_SOURCE_DIR) + "/tools/package", not_a_game.path(), out.path()},
                  {"MLK_BUILD_DIR=" + exe.substr(0, exe.rfind('/'))}, "", &log),
              1);
    EXPECT_NE(log.find("no app/main.rb"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace

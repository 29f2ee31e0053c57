#include "util/file_watch.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using mlk_test::TempDir;

// Every change the watch has for the taking, in order.
std::vector<std::string> take_all(FileWatch *w) {
    filewatch_poll(w);
    std::vector<std::string> out;
    while (const char *key = filewatch_next_change(w)) out.push_back(key);
    return out;
}

// What happens to the folder between two polls, and which keys the second reports.
struct WatchCase {
    const char *name;
    std::function<void(const TempDir &)> act;
    std::vector<std::string> changed;
};

class FileWatchTable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FileWatchTable, ReportsEachSaveOnce) {
    TempDir dir;
    dir.write("app/main.rb", "v1");
    dir.write("app/other.rb", "o1");
    dir.write("app/unwatched.rb", "u1");
    FileWatch *w = filewatch_new();
    ASSERT_NE(w, nullptr) << SDL_GetError();
    ASSERT_EQ(filewatch_add(w, "app/main.rb", (dir / "app/main.rb").c_str()), 1) << SDL_GetError();
    ASSERT_EQ(filewatch_add(w, "app/other.rb", (dir / "app/other.rb").c_str()), 1) << SDL_GetError();
    EXPECT_TRUE(take_all(w).empty());
    GetParam().act(dir);
    EXPECT_EQ(take_all(w), GetParam().changed);
    // Taken changes are gone.
    EXPECT_TRUE(take_all(w).empty());
    filewatch_delete(w);
}

void set_mtime(const std::string &path, time_t sec, long nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Util, FileWatchTable,
    ::testing::Values(
        WatchCase{"Nothing", [](const TempDir &) {}, {}},
        WatchCase{"Rewritten", [](const TempDir &d) { d.write("app/main.rb", "v2"); }, {"app/main.rb"}},
        WatchCase{"SavedTwiceBeforeAPoll", [](const TempDir &d) { d.write("app/main.rb", "v2"); d.write("app/main.rb", "v33"); },
                  {"app/main.rb"}},
        // Editors save a new copy and rename it over the file.
        WatchCase{"RenamedOver",
                  [](const TempDir &d) {
                      d.write("app/.main.rb.swp", "v2");
                      ASSERT_EQ(rename((d / "app/.main.rb.swp").c_str(), (d / "app/main.rb").c_str()), 0);
                  },
                  {"app/main.rb"}},
        WatchCase{"Touched", [](const TempDir &d) { set_mtime(d / "app/other.rb", 1000, 5); }, {"app/other.rb"}},
        WatchCase{"ModeChangedOnly", [](const TempDir &d) { chmod((d / "app/main.rb").c_str(), 0600); }, {}},
        WatchCase{"OtherFileOfTheFolder", [](const TempDir &d) { d.write("app/unwatched.rb", "u2"); }, {}},
        WatchCase{"Removed", [](const TempDir &d) { unlink((d / "app/other.rb").c_str()); }, {"app/other.rb"}},
        WatchCase{"BothInTheOrderAdded",
                  [](const TempDir &d) { d.write("app/other.rb", "o2"); d.write("app/main.rb", "v2"); },
                  {"app/main.rb", "app/other.rb"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileWatch, AKeyFollowsItsFileToAnotherFolderAndAFolderMadeAgainIsWatchedAgain) {
    TempDir dir;
    dir.write("game/app/main.rb", "v1");
    dir.write("write/app/main.rb", "w1");
    FileWatch *w = filewatch_new();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filewatch_add(w, "app/main.rb", (dir / "game/app/main.rb").c_str()), 1);
    EXPECT_EQ(filewatch_watching(w, "app/main.rb", (dir / "game/app/main.rb").c_str()), 1);
    // The copy in the write folder now shadows the game's: the key moves, and
    // the file it moved to is the starting point.
    ASSERT_EQ(filewatch_add(w, "app/main.rb", (dir / "write/app/main.rb").c_str()), 1);
    EXPECT_EQ(filewatch_watching(w, "app/main.rb", (dir / "game/app/main.rb").c_str()), 0);
    EXPECT_TRUE(take_all(w).empty());
    dir.write("game/app/main.rb", "v2");
    EXPECT_TRUE(take_all(w).empty());
    dir.write("write/app/main.rb", "w2");
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});

    // The folder goes away: its removal is a change, and the watch is lost.
    unlink((dir / "write/app/main.rb").c_str());
    rmdir((dir / "write/app").c_str());
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});
    EXPECT_EQ(filewatch_watching(w, "app/main.rb", (dir / "write/app/main.rb").c_str()), 0);
    // Made again and added again, it is watched again, and what happened in
    // between counts as a change.
    dir.write("write/app/main.rb", "w3");
    ASSERT_EQ(filewatch_add(w, "app/main.rb", (dir / "write/app/main.rb").c_str()), 1);
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});
    dir.write("write/app/main.rb", "w4!");
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});

    // A save of the same size within the same whole second: only the
    // nanoseconds of its time tell it apart.
    set_mtime(dir / "write/app/main.rb", 2000, 1);
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});
    dir.write("write/app/main.rb", "w5!");
    set_mtime(dir / "write/app/main.rb", 2000, 2);
    EXPECT_EQ(take_all(w), std::vector<std::string>{"app/main.rb"});
    filewatch_delete(w);
}

TEST(FileWatch, RefusesWhatItCannotWatch) {
    FileWatch *w = filewatch_new();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(filewatch_add(w, "a.rb", "/nonexistent-folder-of-marrowlark/a.rb"), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("/nonexistent-folder-of-marrowlark"), std::string::npos) << SDL_GetError();
    EXPECT_EQ(filewatch_add(w, "a.rb", ""), 0);
    EXPECT_EQ(filewatch_add(nullptr, "a.rb", "/tmp/a.rb"), 0);
    EXPECT_EQ(filewatch_poll(nullptr), 0);
    EXPECT_EQ(filewatch_next_change(nullptr), nullptr);
    EXPECT_EQ(filewatch_next_change(w), nullptr);
    filewatch_delete(w);
    filewatch_delete(nullptr);
}

}  // namespace

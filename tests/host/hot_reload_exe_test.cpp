// Hot reload with the real executable: an edited app/main.rb goes live while
// the game runs; a syntax error is reported and the game waits for a fix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <fcntl.h>

#include <ctime>
#include <string>

#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

std::string game_source(const std::string &version) {
    return "def tick args\n  puts \"tick " + version + "\" if args.state.tick_count % 20 == 0\nend\n";
}

// Rewrites a file with a modification time later than any it had, so the
// change is seen even within the same second.
void rewrite(const mlk_test::TempDir &dir, const std::string &relative, const std::string &text, time_t mtime) {
    dir.write(relative, text);
    struct utimbuf times {mtime, mtime};
    utime((dir / relative).c_str(), &times);
}

TEST(HotReloadExe, EditsGoLiveAndSyntaxErrorsWaitForAFix) {
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", "devid=t\ndevtitle=T\ngameid=reload\ngametitle=Reload\nversion=1\n");
    time_t stamp = time(nullptr) - 100;
    rewrite(dir, "game/app/main.rb", game_source("v1"), stamp);
    mlk_test::Process p({install.exe(), "game"}, mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output("tick v1", 20s)) << p.out() << p.err();

    rewrite(dir, "game/app/main.rb", game_source("v2"), stamp += 10);
    EXPECT_TRUE(p.wait_for_output("tick v2", 2500ms)) << "the edit was not live within two seconds\n" << p.out();

    rewrite(dir, "game/app/main.rb", "def tick args\n  puts 'never' if (\nend\n", stamp += 10);
    ASSERT_TRUE(p.wait_for_output("Failed to reload", 2500ms)) << p.out() << p.err();
    const std::string report = p.out() + p.err();
    const size_t at = report.find("Failed to reload");
    EXPECT_NE(report.find("line ", at), std::string::npos) << "the report names the line\n" << report.substr(at);

    rewrite(dir, "game/app/main.rb", game_source("v3"), stamp += 10);
    EXPECT_TRUE(p.wait_for_output("tick v3", 2500ms)) << "fixing the file resumes the game\n" << p.out();
    EXPECT_EQ(p.out().find("never"), std::string::npos);

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
}

// A save that keeps the file's modification time to the second (as two saves
// within one second do) can only be learnt of from the system's notifications:
// the checks every 60 frames compare whole seconds.
struct NotifyCase {
    const char *name;
    const char *notifications;   // the cvar hotload.file_notifications
    bool goes_live;
};

class SaveWithinTheSecond : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(SaveWithinTheSecond, GoesLiveThroughNotifications) {
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", "devid=t\ndevtitle=T\ngameid=notify\ngametitle=Notify\nversion=1\n");
    const std::string main_rb = dir / "game/app/main.rb";
    const struct timespec stamp[2] = {{time(nullptr) - 100, 0}, {time(nullptr) - 100, 0}};
    dir.write("game/app/main.rb", game_source("v1"));
    ASSERT_EQ(utimensat(AT_FDCWD, main_rb.c_str(), stamp, 0), 0);
    mlk_test::Process p({install.exe(), "game", "--set", "hotload.file_notifications", GetParam().notifications},
                        mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output("tick v1", 20s)) << p.out() << p.err();
    // Past the first load's reload window, so the save is not turned away.
    p.wait_for_output("\x01", 1500ms);

    // A longer text, since a test cannot rely on the nanoseconds of a save's time.
    dir.write("game/app/main.rb", game_source("v22"));
    ASSERT_EQ(utimensat(AT_FDCWD, main_rb.c_str(), stamp, 0), 0);
    // Generous bounds: this checks the path the change takes, not its speed
    // (bench_hotload measures that).
    EXPECT_EQ(p.wait_for_output("tick v22", GetParam().goes_live ? 10s : 3s), GetParam().goes_live) << p.out();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(HotReloadExe, SaveWithinTheSecond,
                         ::testing::Values(NotifyCase{"Notified", "true", true},
                                           // The test's premise: the periodic check alone cannot see it.
                                           NotifyCase{"NotificationsOff", "false", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

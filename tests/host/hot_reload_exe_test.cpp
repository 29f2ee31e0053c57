// Hot reload with the real executable: an edited app/main.rb goes live while
// the game runs; a syntax error is reported and the game waits for a fix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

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

}  // namespace

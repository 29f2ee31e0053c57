// The process as its user meets it, with the real executable: what --help
// and --version print without opening a window, an unknown switch, and an end
// that comes when asked whatever the game's tick is doing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "host/engine.h"
#include "render/draw.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;
using mlk_test::EngineInstall;
using mlk_test::Process;

namespace {

std::vector<std::string> with_exe(const EngineInstall &install, const std::vector<std::string> &args) {
    std::vector<std::string> argv{install.exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The version the runtime library reports, which --version must print too.
std::string library_version() {
    const std::string source = mlk_test::read_file(std::string(MLK_SOURCE_DIR) + "/lark/runtime.rb");
    std::smatch m;
    return std::regex_search(source, m, std::regex("\nVEX_VERSION = \"([^\"]+)\"")) ? m[1].str() : "?";
}

struct InfoCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    bool on_stderr;                      // where the text is expected
    std::vector<std::string> expected;   // texts it holds
};

class Information : public ::testing::TestWithParam<InfoCase> {};

TEST_P(Information, IsPrintedWithoutAWindowOrALog) {
    const InfoCase &c = GetParam();
    EngineInstall install;
    install.folder().write("game/app/main.rb", "def tick args\nend\n");
    // No display: a run that tried to open a window would fail at start-up.
    std::vector<std::string> env = mlk_test::headless_env();
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("DISPLAY=");
    Process p(with_exe(install, c.args), env, install.dir());
    const int status = p.wait_exit(20s);
    const std::string text = c.on_stderr ? p.err() : p.out();
    EXPECT_EQ(status, c.status) << "stdout:\n" << p.out() << "\nstderr:\n" << p.err();
    for (std::string expected : c.expected) {
        if (expected == "%VERSION%") expected = "Marrowlark " + library_version() + " (";
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
    }
    // Nothing of a game run: no log lines, no log folder.
    EXPECT_EQ(p.out().find("Log started"), std::string::npos) << p.out();
    EXPECT_FALSE(install.folder().exists("logs"));
    EXPECT_FALSE(install.folder().exists("game/logs"));
}

// The usage names the game folder, every switch on a line of its own and
// the environment of a headless run.
const std::vector<std::string> kUsage = {
    "Usage: marrowlark [GAME_FOLDER]", "\n  --fullscreen ", "\n  --windowed ", "\n  --production ",
    "\n  --set NAME VALUE ", "\n  --no-tick ", "\n  --eval FILE ", "\n  --test FILE ", "\n  --record ",
    "\n  --seed N ", "\n  --replay FILE ", "\n  --speed N ", "\n  --fast ", "\n  --frames N ", "\n  --screenshot F:PATH ", "\n  --debug_texture_atlases ",
    "\n  --help ", "\n  --version ", "\n  -- ", "SDL_VIDEODRIVER=dummy", "ALSOFT_DRIVERS=null"};

INSTANTIATE_TEST_SUITE_P(
    Process, Information,
    ::testing::Values(InfoCase{"Help", {"--help"}, 0, false, kUsage},
                      InfoCase{"HelpAfterTheGameFolderWithOneDash", {"game", "--fullscreen", "-help"}, 0, false, {"Usage:"}},
                      InfoCase{"Version", {"--version"}, 0, false, {"%VERSION%"}},
                      InfoCase{"UnknownSwitch", {"game", "--fulscreen"}, 2, true,
                               {"marrowlark: unknown switch '--fulscreen'\n", "Usage: marrowlark"}},
                      InfoCase{"BadFrames", {"game", "--frames", "ten"}, 2, true,
                               {"marrowlark: --frames needs a whole number", "Usage: marrowlark"}},
                      InfoCase{"BadScreenshot", {"game", "--screenshot", "title.png"}, 2, true,
                               {"marrowlark: --screenshot needs FRAME:PATH", "Usage: marrowlark"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A game whose tick never returns from its tenth frame on. It logs a line
// just before, which only the end of that tick would have published.
std::string endless_game(const std::string &marker) {
    return "def tick args\n"                                      // 1
           "  puts 'a frame' if args.state.tick_count == 5\n"     // 2
           "  return unless args.state.tick_count == 10\n"        // 3
           "  puts 'entering the loop'\n"                         // 4
           "  File.open('" + marker + "', 'w') { |f| f.write 'x' }\n"  // 5
           "  n = 0\n"                                            // 6
           "  while true\n"                                       // 7
           "    n = n.succ\n"                                     // 8
           "  end\n"                                              // 9
           "end\n";
}

struct EndCase {
    const char *name;
    bool wait_for_the_report;   // let the tick run past the stall report first
};

class EndlessTick : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndlessTick, SigtermEndsTheProcessWithTheLogPublished) {
    EngineInstall install;
    install.folder().write("game/metadata/game_metadata.txt",
                           "devid=t\ndevtitle=T\ngameid=endless\ngametitle=Endless\nversion=1\n");
    const std::string marker = install.dir() + "/in_the_loop";
    install.folder().write("game/app/main.rb", endless_game(marker));
    Process p(with_exe(install, {"game"}), mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output("a frame", 30s)) << p.out() << p.err();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!install.folder().exists("in_the_loop") && std::chrono::steady_clock::now() < until) {
        p.wait_for_output("\x01", 50ms);
    }
    ASSERT_TRUE(install.folder().exists("in_the_loop")) << p.out();
    const char *report = "The game's tick has run for more than 5 seconds without returning in `tick` at app/main.rb:";
    if (GetParam().wait_for_the_report) {
        ASSERT_TRUE(p.wait_for_output(report, 30s)) << p.out();
    }
    p.signal(SIGTERM);
    // Without the watch the process would never end; the bound is generous
    // for a loaded machine (it ends about a second after the signal).
    const int status = p.wait_exit(15s);
    ASSERT_NE(status, -1) << "still running after SIGTERM:\n" << p.out();
    EXPECT_EQ(status, 0) << p.err();
    const std::string log = install.folder().read("game/logs/endless.log");
    for (const char *expected : {"entering the loop", "did not stop within 1000 ms of being asked to quit"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << "log lacks: " << expected << "\n" << log;
        EXPECT_NE(p.out().find(expected), std::string::npos) << "stdout lacks: " << expected;
    }
    EXPECT_EQ(log.find(report) != std::string::npos, GetParam().wait_for_the_report) << log;
}

INSTANTIATE_TEST_SUITE_P(Process, EndlessTick,
                         ::testing::Values(EndCase{"SoonAfterTheLoopBegan", false},
                                           EndCase{"AfterTheStallWasReported", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same endless tick in a child running the real engine: the stall is
// shown over the last frame the game drew, and closing the window ends the
// process (status 0) although the tick never returns.
TEST(EndlessTickOnScreen, StallIsShownOverTheLastFrameAndClosingTheWindowEndsIt) {
    mlk_test::TempDir game;
    game.write("metadata/game_metadata.txt", "devid=t\ndevtitle=T\ngameid=stall\ngametitle=Stall\nversion=1\n");
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    const std::string report = game / "report.txt";
    game.write("app/main.rb",
               "def tick args\n"
               "  args.outputs.background_color = [0, 0, 0]\n"
               "  return unless args.state.tick_count == 10\n"
               "  File.open('" + report + "', 'a') { |f| f.write \"looping\\n\" }\n"
               "  loop { }\n"
               "end\n");
    mlk_test::EngineChildRun run;
    run.game_dir = game.path();
    run.script = [report](mlk_test::EngineChild &c) {
        auto say = [&](const std::string &line) { mlk_test::write_file(report, mlk_test::read_file(report) + line + "\n"); };
        if (!c.frames_until("looping")) return 2;
        for (int i = 0; i < 4000 && !render_context->overlay_text; ++i) c.frame();
        if (!render_context->overlay_text) {
            say("no overlay");
            return 3;
        }
        draw_render(render_context);
        const mlk_test::Image img = mlk_test::read_window(render_context->renderer);
        SDL_RenderPresent(render_context->renderer);
        auto at = [&](int x, int y, int ch) { return img.at(x * img.width / 1280, (720 - y) * img.height / 720, ch); };
        int text = 0;
        for (int x = 16; x < 600; ++x) {
            for (int y = 640; y < 716; y += 2) text += at(x, y, 0) > 200 && at(x, y, 1) > 200 ? 1 : 0;
        }
        say("band " + std::to_string(at(1275, 715, 0)) + "," + std::to_string(at(1275, 715, 1)) + " text " +
            std::to_string(text) + " below " + std::to_string(at(640, 300, 0)) + " says " + render_context->overlay_text);
        return 0;
    };
    EXPECT_EQ(mlk_test::run_engine_child(run, report), 0) << "closing the window did not end the stalled game";
    const std::string seen = mlk_test::read_file(report);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("band ([0-9]+),([0-9]+) text ([0-9]+) below ([0-9]+) says "))) << seen;
    EXPECT_GT(std::stoi(m[1]), 20) << "a dark red band across the top: " << seen;
    EXPECT_LT(std::stoi(m[2]), 30) << seen;
    EXPECT_GT(std::stoi(m[3]), 20) << "white text on it: " << seen;
    EXPECT_EQ(std::stoi(m[4]), 0) << "the game's last frame below: " << seen;
    EXPECT_NE(seen.find("without returning in `tick` at app/main.rb:5.\nIs there an endless loop?"), std::string::npos) << seen;
    const std::string out = mlk_test::read_file(report + ".out");
    EXPECT_NE(out.find("did not stop within 1000 ms of being asked to quit"), std::string::npos) << out;
}

}  // namespace

// The real executable, run headless from a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace std::chrono_literals;
using mlk_test::EngineInstall;
using mlk_test::Process;
using mlk_test::TempDir;

namespace {

// Template for game_metadata.txt; metadata() fills in the %ID% and %TITLE% placeholders.
const std::string kMetadata =
    "devid=tester\ndevtitle=Tester\ngameid=%ID%\ngametitle=%TITLE%\nversion=2.0\n";

// Replaces the first occurrence of each placeholder, and 4 and 7 are the lengths of "%ID%" and
// "%TITLE%". For example, metadata("setgame", "Test Game") yields "gameid=setgame" and
// "gametitle=Test Game" with the other lines unchanged.
std::string metadata(const std::string &id, const std::string &title) {
    std::string m = kMetadata;
    m.replace(m.find("%ID%"), 4, id);
    m.replace(m.find("%TITLE%"), 7, title);
    return m;
}

// Makes the smallest game the engine will start: an empty tick in app/main.rb plus metadata
// carrying `id`. The tests then pass `folder` as the game directory argument, and some read logs
// back under that id.
void write_game(const TempDir &dir, const std::string &folder, const std::string &id) {
    dir.write(folder + "/app/main.rb", "def tick args\nend\n");
    dir.write(folder + "/metadata/game_metadata.txt", metadata(id, "Test Game"));
}

// Puts the executable path in front as argv[0], so callers pass only the engine's own arguments.
std::vector<std::string> with_exe(const EngineInstall &install, const std::vector<std::string> &args) {
    std::vector<std::string> argv{install.exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the engine until `ready` shows on standard output, then ends it with SIGTERM.
struct EngineRun {
    // Stays -1 only until wait_exit's result is stored below.
    int status = -1;
    std::string out, err;
};

// Starts the engine with the headless environment plus `extra_env` appended after it, passing
// install.dir() to Process. SIGTERM is sent only once `ready` has appeared. If `ready` never
// shows, the process is still given 20 s to exit on its own, and the partial output is returned.
EngineRun run_until(const EngineInstall &install, const std::vector<std::string> &args, const std::string &ready,
              const std::vector<std::string> &extra_env = {}) {
    std::vector<std::string> env = mlk_test::headless_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Process p(with_exe(install, args), env, install.dir());
    EngineRun r;
    bool seen = p.wait_for_output(ready, 20s);
    if (seen) {
        p.signal(SIGTERM);
    }
    r.status = p.wait_exit(20s);
    r.out = p.out();
    r.err = p.err();
    // EXPECT rather than ASSERT, so the caller's own checks still run and this failure shows both
    // streams.
    EXPECT_TRUE(seen) << "never saw '" << ready << "'\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    return r;
}

// The stdout text the tests take as the sign that start-up has finished.
const char *kRunning = "Janitor is using";

}  // namespace

// One case of choosing the game folder when no game directory is given on the command line.
struct GameDirCase {
    const char *name;
    bool app_beside;
    bool mygame_beside;
    const char *expected_game_dir_line;   // %I% = installation folder
    const char *expected_game_id;
};

class GameDirSelection : public ::testing::TestWithParam<GameDirCase> {};

// With no arguments, the engine has to decide the game root from what sits in the installation
// folder.
TEST_P(GameDirSelection, PicksTheGameRoot) {
    const GameDirCase &c = GetParam();
    EngineInstall install;
    // Puts app/main.rb directly in the installation folder, next to the executable.
    if (c.app_beside) {
        install.folder().write("app/main.rb", "def tick args\nend\n");
    }
    if (c.mygame_beside) {
        write_game(install.folder(), "mygame", "from-mygame");
    }
    EngineRun r = run_until(install, {}, kRunning);
    std::string expected = c.expected_game_dir_line;
    auto pos = expected.find("%I%");
    // Only the first %I% is replaced. "Game Dir: (null)" has none and is compared unchanged.
    if (pos != std::string::npos) {
        expected.replace(pos, 3, install.dir());
    }
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("Game ID: ") + c.expected_game_id), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// The cases cover nothing beside the executable (no game dir, id hello-SDL), a lone mygame folder
// (used, with its own id), and app beside mygame (app wins, giving the same result as nothing
// beside). The lambda names each instance after `name`.
INSTANTIATE_TEST_SUITE_P(
    Engine, GameDirSelection,
    ::testing::Values(GameDirCase{"nothing_beside", false, false, "Game Dir: (null)", "hello-SDL"},
                      GameDirCase{"mygame_beside", false, true, "Game Dir: %I%/mygame", "from-mygame"},
                      GameDirCase{"app_wins_over_mygame", true, true, "Game Dir: (null)", "hello-SDL"}),
    [](const auto &info) { return std::string(info.param.name); });

// --set comes before the game directory here. The test waits for "Render fps:" instead of kRunning
// before stopping the engine.
TEST(EngineCommandLine, SetBeforeGameDirIsAppliedWhenLoggingRegisters) {
    EngineInstall install;
    write_game(install.folder(), "game", "setgame");
    EngineRun r = run_until(install, {"--set", "log.level", "spam", "game"}, "Render fps:", {});
    // Spam lines show only because the pending value reached log.level.
    EXPECT_EQ(r.status, 0);
    // The test treats ". 0000" in stdout as the mark of a spam-level line.
    EXPECT_NE(r.out.find(". 0000"), std::string::npos) << r.out;
}

TEST(EngineCommandLine, SimulationRunsNearSixtyTicksASecond) {
    EngineInstall install;
    write_game(install.folder(), "game", "fpsgame");
    std::vector<std::string> env = mlk_test::headless_env();
    // Drives Process directly instead of run_until, because the output must be polled over and
    // over. This uses the one-dash spelling -set.
    Process p(with_exe(install, {"-set", "log.level", "spam", "game"}), env, install.dir());
    // The counter needs about a second of history; read the third report.
    std::regex line("Simulation fps: ([0-9]+)");
    std::vector<int> rates;
    auto end = std::chrono::steady_clock::now() + 30s;
    // Each pass waits up to 200 ms for more output, then rescans the whole stdout from the start.
    // Because rates is cleared first, it always holds every report so far, in order. The loop
    // stops at four reports or after 30 s.
    while (rates.size() < 4 && std::chrono::steady_clock::now() < end) {
        p.wait_for_output("\n", 200ms);
        rates.clear();
        std::string out = p.out();
        for (std::sregex_iterator it(out.begin(), out.end(), line), stop; it != stop; ++it) {
            rates.push_back(std::stoi((*it)[1]));
        }
        // Without this, an engine that has exited would leave the loop spinning until the
        // deadline.
        if (!p.running()) break;
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
    // ASSERT guards the rates[3] index below.
    ASSERT_GE(rates.size(), 4u) << p.out();
    // Index 3 is the fourth report seen, and it must lie between 56 and 64.
    EXPECT_NEAR(rates[3], 60, 4) << p.out();
}

// --set is followed by only one word after the game directory. Start-up must still reach kRunning
// and exit cleanly.
TEST(EngineCommandLine, SetWithOneArgumentIsHarmless) {
    EngineInstall install;
    write_game(install.folder(), "game", "setone");
    EngineRun r = run_until(install, {"game", "--set", "a"}, kRunning);
    EXPECT_EQ(r.status, 0) << r.err;
}

// An argument list that must stop start-up, and the text stderr must then contain.
struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    const char *stderr_text;
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

// No signal is sent, so the engine must exit by itself with status 1 within 30 s.
TEST_P(StartupFailure, ExitsOneWithTheMessage) {
    const FailureCase &c = GetParam();
    EngineInstall install;
    write_game(install.folder(), "game", "failgame");
    Process p(with_exe(install, c.args), mlk_test::headless_env(), install.dir());
    EXPECT_EQ(p.wait_exit(30s), 1);
    std::string err = p.err();
    // Every case expects this header on stderr before its own message.
    EXPECT_NE(err.find("Startup failure!:\n"), std::string::npos) << err;
    EXPECT_NE(err.find(c.stderr_text), std::string::npos) << err;
    // What was logged before the failure is still published.
    EXPECT_NE(p.out().find("Log started at"), std::string::npos) << p.out();
}

// The "--eval" case passes "game" after the switch, so the game directory is not first.
// "no-such-folder" exists nowhere.
INSTANTIATE_TEST_SUITE_P(
    Engine, StartupFailure,
    ::testing::Values(
        FailureCase{"eval_before_game_dir", {"--eval", "game"},
                    "The game directory must be provided as the first argument to ./marrowlark if you want to use --eval."},
        FailureCase{"test_before_game_dir", {"--test"},
                    "The game directory must be provided as the first argument to ./marrowlark if you want to use --test."},
        FailureCase{"missing_game_dir", {"no-such-folder"}, "Couldn't mount 'no-such-folder' directory: "}),
    [](const auto &info) { return std::string(info.param.name); });

// The same switch placed after the game directory gets past the check and starts normally.
TEST(EngineCommandLine, EvalAfterGameDirPassesTheCheck) {
    EngineInstall install;
    write_game(install.folder(), "game", "evalgame");
    EngineRun r = run_until(install, {"game", "--eval"}, kRunning);
    EXPECT_EQ(r.status, 0) << r.err;
}

// pref_folder is the folder name expected under XDG_DATA_HOME for the given title. The slash case
// expects "Prod/Game" to become "Prod_Game".
struct ProductionCase {
    const char *name;
    bool by_switch;
    const char *title;
    const char *pref_folder;
};

class ProductionBuild : public ::testing::TestWithParam<ProductionCase> {};

TEST_P(ProductionBuild, LogsUnderThePreferenceDirectory) {
    const ProductionCase &c = GetParam();
    EngineInstall install;
    // A separate data home, so the preference directory is created in a temp folder and not in the
    // user's.
    TempDir data_home;
    install.folder().write("game/app/main.rb", "def tick args\nend\n");
    install.folder().write("game/metadata/game_metadata.txt", metadata("prodgame", c.title));
    std::vector<std::string> args{"game"};
    if (c.by_switch) {
        args.push_back("--production");
    } else {
        // The marker is empty; the test relies on its presence alone to switch production on.
        install.folder().write("game/metadata/MARROWLARK_PRODUCTION_BUILD", "");
    }
    std::vector<std::string> env = mlk_test::headless_env();
    env.push_back("XDG_DATA_HOME=" + data_home.path());
    Process p(with_exe(install, args), env, install.dir());
    // For example, for the slash case this is <data_home>/Prod_Game/logs/prodgame.log.
    const std::string log_path = data_home / (std::string(c.pref_folder) + "/logs/prodgame.log");
    auto end = std::chrono::steady_clock::now() + 20s;
    // Polls the log file rather than stdout, since stdout stays silent in production. The wait for
    // text that never appears serves as a 100 ms pause between reads.
    while (std::chrono::steady_clock::now() < end &&
           mlk_test::read_file(log_path).find("Janitor is using") == std::string::npos) {
        p.wait_for_output("never printed", 100ms);
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0) << p.err();
    std::string log = mlk_test::read_file(log_path);
    EXPECT_NE(log.find("Production Build: yes"), std::string::npos) << log_path << "\n" << log;
    // Also confirms that production does not write the log into the installation folder.
    EXPECT_EQ(install.folder().exists("logs/prodgame.log"), false);
    // log.stdout defaults to off in production.
    EXPECT_EQ(p.out().find("Production Build"), std::string::npos) << p.out();
}

INSTANTIATE_TEST_SUITE_P(Engine, ProductionBuild,
                         ::testing::Values(ProductionCase{"switch", true, "Prod Game", "Prod Game"},
                                           ProductionCase{"marker_file", false, "Prod Game", "Prod Game"},
                                           ProductionCase{"slash_in_title", true, "Prod/Game", "Prod_Game"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A 240-character argument. The engine must start anyway and name the dropped argument in the
// exact warning on stderr.
TEST(EngineCommandLine, OverlongArgumentsAreDroppedWithAWarning) {
    EngineInstall install;
    write_game(install.folder(), "game", "argsgame");
    std::string long_arg(240, 'x');
    EngineRun r = run_until(install, {"game", long_arg}, kRunning);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("WARNING: ARGV is too long. The following argument will not be sent over: " + long_arg + "."),
              std::string::npos)
        << r.err;
}

// After SIGTERM, trailing newlines are stripped and the last stdout line must report shutdown. If
// there is no newline, rfind gives npos, npos + 1 wraps to 0, and the whole output is taken.
TEST(EngineSignals, TermEndsTheGameWithTheShutdownSequenceComplete) {
    EngineInstall install;
    write_game(install.folder(), "game", "termgame");
    EngineRun r = run_until(install, {"game"}, kRunning);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::string last = out.substr(out.rfind('\n') + 1);
    EXPECT_NE(last.find("Logging shutting down"), std::string::npos) << r.out;
    // The log file, in the game's own folder, holds the same ending.
    std::string file = install.folder().read("game/logs/termgame.log");
    EXPECT_NE(file.find("Logging shutting down"), std::string::npos);
}

TEST(EngineSignals, SegvPrintsABacktraceAndExitsOne) {
    EngineInstall install;
    write_game(install.folder(), "game", "segvgame");
    Process p(with_exe(install, {"game"}), mlk_test::headless_env(), install.dir());
    // The signal is sent only after start-up, so the crash handler is reached from a running
    // engine.
    ASSERT_TRUE(p.wait_for_output(kRunning, 20s)) << p.out() << p.err();
    p.signal(SIGSEGV);
    EXPECT_EQ(p.wait_exit(20s), 1);
    // The handler must print the signal number and a backtrace naming the executable, then exit
    // with status 1.
    EXPECT_NE(p.err().find("Error: signal 11:\n"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("marrowlark"), std::string::npos) << p.err();
}

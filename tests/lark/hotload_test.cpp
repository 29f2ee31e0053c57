// Hot reload, runtime side: change detection from the system's notifications
// and every 60 frames, the queue and
// history the engine works through, the reload window, and the first load.
#include <cstdio>
#include <string>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// The recording game plus a method that tells which version is loaded.
std::string game_version(int version) {
    return std::string(RuntimeHarness::kRecordingGame) + "def game_version; " + std::to_string(version) + "; end\n";
}

class HotReload : public RuntimeHarness {
protected:
    // Saves a new version of app/main.rb with a modification time of its own.
    void save_main(const std::string &text) {
        game_.write("app/main.rb", text);
        set_mtime("app/main.rb", mtime_ += 10);
    }

    // Runs frames until the Ruby condition holds; the number of frames it took, or -1.
    int frames_until(const std::string &condition, int limit) {
        for (int i = 1; i <= limit; ++i) {
            frames(1);
            if (ruby(condition) == "true") return i;
        }
        return -1;
    }

    long mtime_ = 1700000000;
};

TEST_F(HotReload, ChangedFileIsQueuedAtTheNextCheckAndLoaded) {
    game_.write("app/main.rb", game_version(1));
    set_mtime("app/main.rb", mtime_);
    start_game();
    frames(30);
    save_main(game_version(2));
    save_main(game_version(3));  // saved again before the check: one reload of the latest text
    const int queued = frames_until("$vex.reload_history['app/main.rb'][:current][:event] == :reload_queued", 40);
    ASSERT_GT(queued, 0) << "not queued within 70 frames of the game's start";
    EXPECT_GT(queued + 30, 55) << "checks are 60 frames apart";
    EXPECT_EQ(ruby("game_version"), "1");
    frames(1);
    EXPECT_EQ(ruby("game_version"), "3");
    EXPECT_EQ(ruby("$vex.reload_history['app/main.rb'][:history].map { |e| e[:event] }"),
              "[:reload_queued, :processing, :reload_completed, :reload_queued, :processing, :reload_completed]");
    EXPECT_EQ(ruby("$vex.pending_reload?"), "false");
    EXPECT_EQ(game_.read("tmp/src_backup/src_backup_app_main.rb"), game_version(3));
    EXPECT_NE(game_.read("tmp/src_backup/src_backup_changes.txt").find(", app/main.rb\n"), std::string::npos);
}

TEST_F(HotReload, EditTurnedAwayByTheReloadWindowIsLoadedByALaterCheck) {
    game_.write("app/main.rb", game_version(1));
    set_mtime("app/main.rb", mtime_);
    start_game();
    save_main(game_version(2));
    ASSERT_GT(frames_until("game_version == 2", 70), 0);
    // Saved right after the reload: the save is learnt of (by notification or
    // the next check) less than 60 global ticks after that reload and is
    // turned away; the change must survive it.
    save_main(game_version(3));
    frames(30);
    EXPECT_EQ(ruby("game_version"), "2");
    EXPECT_GT(frames_until("game_version == 3", 70), 0) << "the edit was lost";
}

TEST_F(HotReload, NotifiedSaveIsLoadedAtOnceEvenWithinTheSameSecond) {
    game_.write("app/main.rb", game_version(1));
    set_mtime("app/main.rb", mtime_);
    start_game();
    frames(70);  // past the first load's reload window
    // The same whole-second time as before: the checks every 60 frames cannot
    // see this save; the system's notification can (the size tells it here,
    // the time's nanoseconds in a real save).
    game_.write("app/main.rb", game_version(22));
    set_mtime("app/main.rb", mtime_);
    EXPECT_GT(frames_until("game_version == 22", 3), 0) << "not loaded within three frames of the save";
    EXPECT_EQ(ruby("$vex.reload_history['app/main.rb'][:history].count { |e| e[:event] == :reload_queued }"), "2");
    // Saved again within the window: loaded once it opens, not lost.
    game_.write("app/main.rb", game_version(333));
    set_mtime("app/main.rb", mtime_);
    frames(30);
    EXPECT_EQ(ruby("game_version"), "22");
    EXPECT_GT(frames_until("game_version == 333", 40), 0) << "the second save was lost";
}

TEST_F(HotReload, SyntaxErrorAtStartUpFailsTheFirstTickUntilTheFileIsFixed) {
    game_.write("app/main.rb", "def tick args\n  oops(\nend\n");
    set_mtime("app/main.rb", mtime_);
    boot();
    frames(5);
    EXPECT_EQ(ruby("$vex.paused?"), "true");
    const std::string exported = game_.read("logs/exceptions/current.txt");
    EXPECT_NE(exported.find("** Failed to reload app/main.rb."), std::string::npos) << exported;
    save_main(kRecordingGame);
    EXPECT_GT(frames_until("!$ticks.nil? && $ticks.length > 0", 200), 0);
    EXPECT_EQ(ruby("[$vex.paused?, $ticks.first]"), "[false, 0]");
}

TEST_F(HotReload, EmptyMainFileCountsAsLoaded) {
    game_.write("app/main.rb", "");
    boot();
    frames(4);
    EXPECT_EQ(ruby("$vex.load_status"), ":ready");
    EXPECT_EQ(ruby("$vex.reload_history['app/main.rb'][:history].map { |e| e[:event] }"), "[:reload_completed]");
}

TEST_F(HotReload, MailboxRunsOnTheNextFrameAndKeepsACopy) {
    start_game();
    frames(1);  // files are watched from the game's second frame on
    ruby("$vex.write_file 'app/mailbox.rb', '$mailbox_ran = Kernel.tick_count'");
    frames(2);
    EXPECT_EQ(ruby("$mailbox_ran.is_a?(Integer)"), "true");
    EXPECT_EQ(game_.read("app/mailbox.rb"), "");
    EXPECT_EQ(ruby("$vex.list_files('app/mailbox-processed').length"), "1");
}

TEST_F(HotReload, RequireQueuesTheFileAndWatchesIt) {
    game_.write("app/player.rb", "$player_loaded = true\n");
    game_.write("app/main.rb", std::string("require 'app/player.rb'\n") + kRecordingGame);
    start_game();
    EXPECT_EQ(ruby("[$player_loaded, $vex.required_files]"), "[true, [\"app/player.rb\"]]");
    EXPECT_EQ(ruby("$vex.require 'app/missing.rb'"), "raised: app/missing.rb does not exist. (RuntimeError)");
}

TEST_F(HotReload, DevelopmentModeWatchesTheLibrarySourcesToo) {
    game_.write("lark/top_level.rb", "$top_level = self\n");
    boot();
    EXPECT_EQ(count_log("WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE."), 1);
    EXPECT_EQ(ruby("w = $vex.files_to_reload; [w.include?('lark/runtime.rb'), w.include?('app/main.rb')]"), "[true, true]");
}

}  // namespace
}  // namespace mlk_test

namespace mlk_test {
namespace {

// A game whose app/main.rb is broken in one way: what the console opens
// with, what the log and the export say, and that saving a working file
// brings the game back.
struct BrokenMain {
    const char *name;
    const char *main;        // nullptr: the game has no app/main.rb
    const char *first_line;  // the first line of the exception text
    const char *detail;      // a later line of the exported text
    const char *status;      // the load status while it is broken
};

const BrokenMain kBrokenMains[] = {
    {"top_level_raises", "SPEED_TABLE = Speeds.build\ndef tick args\nend\n", "* EXCEPTION: uninitialized constant Speeds",
     "# *** app/main.rb:1", ":main_rb_first_time_load"},
    {"syntax_error", "def tick args\n  oops(\nend\n", "** Failed to reload app/main.rb.", "# line ",
     ":main_rb_first_time_load"},
    {"no_main", nullptr, "* ERROR: The game has no app/main.rb.", "/app/main.rb does not exist.",
     ":main_rb_first_time_load"},
    {"no_tick", "def tik args\nend\ndef helper\nend\n", "* ERROR: No ~tick~ method is defined.",
     "# Methods it defines: helper, tik.", ":ready"},
    {"boot_raises", "def boot args\n  raise 'boot broke'\nend\ndef tick args\nend\n", "* EXCEPTION: boot broke",
     "# *** app/main.rb:2:in boot", ":ready"},
    {"tick_raises", "def tick args\n  raise 'tick broke' if args.state.tick_count == 2\nend\n",
     "* EXCEPTION: tick broke", "# *** app/main.rb:2:in tick\n# *** (", ":ready"},
};

class BrokenMainFile : public HotReload, public ::testing::WithParamInterface<BrokenMain> {};

TEST_P(BrokenMainFile, OpensTheConsoleWithTheReasonUntilFixed) {
    const BrokenMain &b = GetParam();
    if (b.main) {
        game_.write("app/main.rb", b.main);
        set_mtime("app/main.rb", mtime_);
    }
    boot();
    if (!b.main) {
        std::remove((game_ / "app/main.rb").c_str());
    }
    take_log();
    frames(10);
    EXPECT_EQ(ruby("[$vex.paused?, $vex.console.visible?, $vex.load_status]"), std::string("[true, true, ") + b.status + "]");
    EXPECT_EQ(ruby("[:exception, :exception_on_load].include? $vex.console.show_reason"), "true");
    bool logged = false;
    for (const std::string &m : take_log()) {
        logged = logged || m.rfind(b.first_line, 0) == 0;
        if (std::string(b.status) != ":ready") {
            EXPECT_EQ(m.find("=app/main.rb= reloaded"), std::string::npos) << "a file that failed is no reload\n" << m;
        }
    }
    EXPECT_TRUE(logged) << b.first_line;
    const std::string exported = game_.read("logs/exceptions/current.txt");
    EXPECT_EQ(exported.rfind("# " + std::string(b.first_line) + "\n", 0), 0u) << exported;
    EXPECT_NE(exported.find(b.detail), std::string::npos) << exported;

    save_main(kRecordingGame);
    EXPECT_GT(frames_until("!$ticks.nil? && $ticks.length > 0", 200), 0)
        << ruby("[$vex.instance_variable_get(:@file_mtimes)['app/main.rb'], $vex.instance_variable_get(:@hotload_if_needed), "
                "Kernel.tick_count, $vex.reload_history]");
    EXPECT_EQ(ruby("[$vex.paused?, $vex.console.visible?, $vex.load_status]"), "[false, false, :ready]");
}

INSTANTIATE_TEST_SUITE_P(Mistakes, BrokenMainFile, ::testing::ValuesIn(kBrokenMains),
                         [](const ::testing::TestParamInfo<BrokenMain> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mlk_test

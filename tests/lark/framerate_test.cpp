// Frame-rate measurement and its warnings, driven by a clock the test moves,
// and the benchmark facility.
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class Framerate : public RuntimeHarness {
protected:
    // Every measurement moves the clock on by one frame at the chosen rate,
    // counted in sixtieths of a second so that seconds fall exactly.
    void start() {
        boot();
        ruby("$units = 0; $step = 2; def $vex.__framerate_clock__; $units += $step; 1000 + $units / 60; end");
        start_game();
        ruby("$units = 0; $vex.reset_framerate_calculation");
    }

    // Frames at `fps` (60, 30, 20, 15 or 10); the warnings logged meanwhile.
    int run_at(int fps, int count) {
        ruby("$step = " + std::to_string(60 / fps));
        take_log();
        frames(count);
        return count_log("Your average framerate dropped below 60 fps for two seconds.");
    }
};

TEST_F(Framerate, SteadyThirtyWarnsOnceAndALowerRateOnceMore) {
    start();
    EXPECT_EQ(run_at(30, 1200), 1);
    // The average, in floating point and rounded: 30 at every second's boundary.
    EXPECT_EQ(ruby("$vex.current_framerate"), "30");
    EXPECT_EQ(run_at(30, 600), 0) << "a steady rate warns once";
    EXPECT_EQ(run_at(20, 150), 1) << "a lower rate warns again";
    EXPECT_EQ(ruby("$vex.current_framerate"), "29");
}

TEST_F(Framerate, NoWarningWhileTheConsoleIsOpenDuringAReplayOrWithTheLogOff) {
    start();
    ruby("$console.show");
    EXPECT_EQ(run_at(30, 1200), 0);
    EXPECT_EQ(ruby("$vex.current_framerate < 40"), "true");
    ruby("$console.hide; $vex.reset_framerate_calculation");
    game_.write("s.txt", "replay_version 2.0\nstopped_at 100000\nseed 1\n");
    ASSERT_EQ(ruby("$replay.start 's.txt'"), "true");
    EXPECT_EQ(run_at(30, 1200), 0);
    ruby("$replay.stop");
    ruby("$vex.log_level = :off");
    EXPECT_EQ(run_at(30, 1200), 0);
    ruby("$vex.log_level = :on");
    EXPECT_GT(run_at(15, 300), 0) << "the same measurement, heard again";
}

TEST_F(Framerate, PausingRestartsTheMeasurement) {
    start();
    run_at(20, 700);
    EXPECT_EQ(ruby("$vex.current_framerate"), "20");
    ruby("$vex.pause!");
    EXPECT_EQ(ruby("[$vex.current_framerate, $vex.delta_framerate]"), "[60, 60]");
}

// However the game was stopped, the seconds it stood still are no frames.
TEST_F(Framerate, TimeSpentPausedDoesNotCount) {
    struct Stop {
        const char *name;
        const char *pause;
        const char *resume;
    };
    const Stop stops[] = {
        {"pause! and unpause!", "$vex.pause!", "$vex.unpause!"},
        {"an exception, then a reload", "$vex.__handle_exception__ RuntimeError.new('x')",
         "$vex.instance_variable_set(:@exception_occured, false); $vex.instance_variable_set(:@is_reloading, true); "
         "$vex.reload_complete"},
    };
    start();
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.name);
        EXPECT_EQ(run_at(60, 700), 0);
        ruby(stop.pause);
        EXPECT_EQ(ruby("$vex.paused?"), "true");
        run_at(1, 20);  // twenty paused frames a second apart
        ruby(stop.resume);
        EXPECT_EQ(ruby("$vex.paused?"), "false");
        EXPECT_EQ(run_at(60, 800), 0) << "a recovery is no drop in the frame rate";
        // Counted at whole seconds, 800 frames at 60 read as 57 to 60.
        EXPECT_EQ(ruby("$vex.current_framerate >= 57"), "true") << ruby("$vex.current_framerate");
    }
}

// The report comes once, on the frame after the request, and only with
// keyboard focus; the separator comes either way. The overlay is six
// primitives at the top left.
TEST_F(Framerate, DiagnosticsReportAndOverlay) {
    start();
    ruby("$vex.window_keyboard_focus_changed false; $vex.framerate_diagnostics");
    take_log();
    frames(2);
    EXPECT_EQ(count_log("================================"), 1);
    ruby("$vex.window_keyboard_focus_changed true; $vex.framerate_diagnostics");
    frames(2);
    int separators = 0, reports = 0;
    for (const auto &m : take_log()) {
        if (m == "================================") ++separators;
        if (m.rfind("* INFO: Framerate Diagnostics\n", 0) == 0 && m.find("PRIMITIVE   COUNT, STATIC COUNT\n") != std::string::npos &&
            m.find("\nsprites:    ") != std::string::npos)
            ++reports;
    }
    EXPECT_EQ(separators, 1);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(ruby("p = $vex.framerate_diagnostics_primitives; [p.length, p[0][:y], p[0][:w], p[0][:a], p[2][:text], p[1][:y]]"),
              "[6, 627.0, 500, 128, \"FPS: 60.00\", 715.0]");
}

class Benchmark : public RuntimeHarness {};

TEST_F(Benchmark, OneAndSeveralCallables) {
    boot();
    take_log();
    expect_rows([this](const std::string &c) { return ruby(c); }, {
        {"r = $vex.benchmark iterations: 3, only: -> { 1 + 1 }; "
         "[r[:first_place][:name], r[:second_place][:name], r[:iterations], r[:times].length]",
         "[:only, :only, 3, 1]"},
        // Two experiments that take no measurable time: inconclusive.
        {"r = $vex.benchmark iterations: 1, a: -> { }, b: -> { }; [r[:too_small_to_measure], r[:difference_percentage]]",
         "[true, 0]"},
        // Equal times keep the order they were given in.
        {"r = $vex.benchmark iterations: 1, z: -> { }, a: -> { }, m: -> { }; r[:times].map { |t| t[:name] }",
         "[:z, :a, :m]"},
        // A slow experiment loses to a fast one.
        {"r = $vex.benchmark iterations: 20, slow: -> { 20000.times { } }, fast: -> { }; "
         "[r[:first_place][:name], r[:second_place][:name], r[:too_small_to_measure], r[:difference_percentage] > 0, "
         "r[:times][1][:difference_time] <= 0]",
         "[:fast, :slow, false, true, true]"},
    });
    int completed = 0, inconclusive = 0, fastest = 0;
    for (const auto &m : take_log()) {
        if (m.find("* BENCHMARK RESULT: only completed in ") != std::string::npos) ++completed;
        if (m.find("* BENCHMARK RESULT: inconclusive\n") != std::string::npos &&
            m.find("** Average time for experiments were too small. Increase the number of iterations.\n") != std::string::npos)
            ++inconclusive;
        if (m.find("* BENCHMARK RESULT: fast is fastest\n") != std::string::npos &&
            m.find("** Fastest:    fast\n** Second:     slow\n** Margin:     ") != std::string::npos &&
            m.find("** Times:\n*** fast: ") != std::string::npos)
            ++fastest;
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(inconclusive, 2);
    EXPECT_EQ(fastest, 1);
}

}  // namespace
}  // namespace mlk_test

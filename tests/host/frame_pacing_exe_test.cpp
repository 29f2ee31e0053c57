// Game frames against the clock the game itself receives, with the real
// executable: a light game gets a frame for every tick of the engine's 60 Hz
// grid, and a game too slow for the grid gets every tick the engine can run.
// Both are measured between points well after start-up, so neither the time
// start-up takes nor the load of a shared machine enters the figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

// From `warmup_ms` after its first frame until `span_ms` later, the game
// records each frame's global tick count and the engine's millisecond tick
// passed to the runtime; then it writes them to frames.txt and quits. Every
// tick draws a little and runs `work`.
std::string recording_game(const char *work, int warmup_ms, int span_ms) {
    return std::string("def tick args\n  ") + work + "\n" +
           "  10.times { |i| args.outputs.solids << { x: 100 * i, y: 100, w: 50, h: 50, r: 200 } }\n"
           "  args.outputs.labels << { x: 640, y: 600, text: \"frame #{Kernel.global_tick_count}\" }\n"
           "  now = $vex.instance_variable_get(:@sdl_tick)\n"
           "  $first ||= now\n"
           "  return if now < $first + " + std::to_string(warmup_ms) + "\n" +
           "  ($frames ||= []) << \"#{Kernel.global_tick_count} #{now}\"\n"
           "  return if now < $first + " + std::to_string(warmup_ms + span_ms) + " || $vex.quit_requested?\n" +
           "  $vex.write_file 'frames.txt', $frames.join(\"\\n\") + \"\\n\"\n"
           "  $vex.request_quit\n"
           "end\n";
}

struct Frame {
    long count;  // Kernel.global_tick_count
    long ms;     // the engine's clock at that frame
};

// Runs the game to its end and returns the frames it recorded.
std::vector<Frame> run_recording_game(const std::string &main_rb) {
    mlk_test::EngineInstall install;
    install.folder().write("game/app/main.rb", main_rb);
    install.folder().write("game/metadata/game_metadata.txt",
                           "devid=tester\ndevtitle=Tester\ngameid=pacing\ngametitle=Pacing\nversion=1\n");
    mlk_test::Process p({install.exe(), "game"}, mlk_test::headless_env(), install.dir());
    const int status = p.wait_exit(120s);
    EXPECT_EQ(status, 0) << "stdout:\n" << p.out() << "\nstderr:\n" << p.err();
    std::vector<Frame> frames;
    if (!install.folder().exists("game/frames.txt")) {
        ADD_FAILURE() << "the game wrote no frames.txt\nstdout:\n" << p.out();
        return frames;
    }
    std::istringstream in(install.folder().read("game/frames.txt"));
    Frame f{};
    while (in >> f.count >> f.ms) {
        frames.push_back(f);
    }
    return frames;
}

// Among the frames whose clock lies in [from_ms, to_ms), the one that came
// most on time: the least ahead of where its count puts it on a 60 Hz grid.
// A tick that a loaded machine delays comes late but keeps its count, so it
// is never chosen.
const Frame *most_on_time(const std::vector<Frame> &frames, long from_ms, long to_ms) {
    const Frame *best = nullptr;
    auto lead = [](const Frame &f) { return static_cast<double>(f.ms) - static_cast<double>(f.count) * 1000.0 / 60.0; };
    for (const Frame &f : frames) {
        if (f.ms >= from_ms && f.ms < to_ms && (!best || lead(f) < lead(*best))) {
            best = &f;
        }
    }
    return best;
}

TEST(FramePacing, LightGameGetsSixHundredFramesInTenSecondsOfItsClock) {
    const std::vector<Frame> frames = run_recording_game(recording_game("", 1000, 10800));
    ASSERT_GT(frames.size(), 100u);
    // From the most punctual frame of the first half second measured to the
    // most punctual one about 10 s later.
    const Frame *a = most_on_time(frames, frames.front().ms, frames.front().ms + 500);
    ASSERT_NE(a, nullptr);
    const Frame *b = most_on_time(frames, a->ms + 9750, a->ms + 10250);
    ASSERT_NE(b, nullptr) << "no frame came around 10 s after the first one measured";
    const long counted = b->count - a->count;
    const long span = b->ms - a->ms;
    const double per_ten_seconds = static_cast<double>(counted) * 10000.0 / static_cast<double>(span);
    RecordProperty("frames", static_cast<int>(counted));
    RecordProperty("clock_ms", static_cast<int>(span));
    EXPECT_NEAR(per_ten_seconds, 600.0, 1.0) << counted << " frames in " << span << " ms of the game's clock (frames "
                                             << a->count << " at " << a->ms << " ms to " << b->count << " at " << b->ms
                                             << " ms)";
}

TEST(FramePacing, GameWhoseTickTakesFortyMillisecondsSettlesNearTwentyFive) {
    const std::vector<Frame> frames = run_recording_game(recording_game("sleep 0.04", 1000, 3000));
    ASSERT_GT(frames.size(), 10u);
    const Frame &first = frames.front();
    const Frame &last = frames.back();
    const double rate = static_cast<double>(last.count - first.count) * 1000.0 / static_cast<double>(last.ms - first.ms);
    // The engine runs such a game's ticks back to back, each as long as the
    // game's 40 ms plus the engine's own work, which load and an instrumented
    // build stretch. Every tick must be a frame, so the rate is what the
    // frames' typical spacing allows, less what the odd tick stretched by load
    // takes; refusing one tick in four, or every other one (12.5 a second),
    // would show.
    std::vector<long> gaps;
    for (size_t i = 1; i < frames.size(); ++i) {
        gaps.push_back(frames[i].ms - frames[i - 1].ms);
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    const long typical_gap = gaps[gaps.size() / 2];
    const std::string measured = std::to_string(last.count - first.count) + " frames in " +
                                 std::to_string(last.ms - first.ms) + " ms, typically " + std::to_string(typical_gap) +
                                 " ms apart";
    RecordProperty("frames", static_cast<int>(last.count - first.count));
    RecordProperty("clock_ms", static_cast<int>(last.ms - first.ms));
    RecordProperty("typical_gap_ms", static_cast<int>(typical_gap));
    EXPECT_GE(typical_gap, 40) << measured;
    EXPECT_LE(rate, 25.5) << measured;
    EXPECT_GE(rate, 0.8 * 1000.0 / static_cast<double>(typical_gap)) << measured;
}

}  // namespace

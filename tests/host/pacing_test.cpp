// The simulation thread's 60 Hz grid, its handshake, catch-up and background
// handling, and the frame-rate counter.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <atomic>
#include <functional>

#include "host/engine.h"
#include "host/pacing.h"
#include "host/sim_tick.h"
#include "stream/event_batch.h"
#include "stream/threadstream.h"

namespace {

// One row of the FPS table: `calls` timestamps spaced `spacing_ms` apart, and the rate expected
// after the last call, within `tolerance`.
struct FpsCase {
    const char *name;
    int calls;
    double spacing_ms;
    int expected;
    int tolerance;
};

class FpsCounterTable : public ::testing::TestWithParam<FpsCase> {};

TEST_P(FpsCounterTable, ReportsTheRate) {
    const FpsCase &c = GetParam();
    FpsCounter counter{};
    unsigned fps = 0;
    for (int i = 0; i < c.calls; ++i) {
        // Timestamps start at 1000 ms and are truncated to whole ms; at 1000/60 spacing they run
        // 1000, 1016, 1033, ...
        fps = fps_iteration_at(&counter, static_cast<uint32_t>(1000 + i * c.spacing_ms));
    }
    EXPECT_NEAR(static_cast<int>(fps), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Pacing, FpsCounterTable,
                         ::testing::Values(FpsCase{"sixty", 120, 1000.0 / 60, 60, 2},
                                           FpsCase{"thirty", 60, 1000.0 / 30, 30, 2},
                                           FpsCase{"twenty_five", 50, 40.0, 25, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Pacing, FpsDropsAfterAPauseAndRecoversWithinASecond) {
    FpsCounter counter{};
    uint32_t t = 1000;
    // Two seconds at 16 ms per call, then a 5 s gap; the call after the gap must report under 20.
    for (int i = 0; i < 120; ++i, t += 16) fps_iteration_at(&counter, t);
    t += 5000;
    unsigned after_pause = fps_iteration_at(&counter, t);
    EXPECT_LT(after_pause, 20u);
    unsigned recovered = 0;
    for (int i = 0; i < 75; ++i) {
        t += 16;
        recovered = fps_iteration_at(&counter, t);
    }
    // 75 calls at 16 ms, about 1.2 s, bring the rate back near 1000 / 16 = 62.5.
    EXPECT_NEAR(static_cast<int>(recovered), 62, 4);
}

TEST(Pacing, FpsWithNoElapsedTimeIsZero) {
    FpsCounter counter{};
    // A counter's first call, made at time 0, reports 0.
    EXPECT_EQ(fps_iteration_at(&counter, 0), 0u);
}

// Runs a simulation loop on its own thread, with the render side's
// handshake answered by this thread.
class LoopRunner {
public:
    explicit LoopRunner(std::function<int()> tick) : tick_(std::move(tick)) {
        SDL_AtomicSet(&stop_, 0);
        // These globals are shared with simulation_loop and survive from earlier tests, so they
        // are reset before the thread starts; the first-iteration flag makes the first tick wait
        // for a render iteration.
        SDL_AtomicSet(&atomic_is_first_simulation_iteration, 1);
        SDL_AtomicSet(&atomic_draw_occurred, 0);
        thread_ = SDL_CreateThread(&LoopRunner::entry, "simulation", this);
    }
    ~LoopRunner() { stop(); }
    void stop() {
        if (thread_) {
            SDL_AtomicSet(&stop_, 1);
            // Setting draw_occurred along with stop_ lets a loop that is waiting for a render
            // iteration return and see stop_, so SDL_WaitThread cannot hang.
            SDL_AtomicSet(&atomic_draw_occurred, 1);
            SDL_WaitThread(thread_, nullptr);
            thread_ = nullptr;
        }
    }
    // A render iteration as far as pacing is concerned.
    static void render_iteration() { SDL_AtomicSet(&atomic_draw_occurred, 1); }

private:
    static int entry(void *self) {
        auto *r = static_cast<LoopRunner *>(self);
        // The captureless lambda can pass as a plain function pointer, and it reaches tick_
        // through the runner passed as user data.
        simulation_loop([](void *ud) { return static_cast<LoopRunner *>(ud)->tick_(); }, r, &r->stop_);
        return 0;
    }
    std::function<int()> tick_;
    SDL_atomic_t stop_;
    SDL_Thread *thread_ = nullptr;
};

class PacingLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(0), 0);
        // These flags are globals, and the background test checks the sleep flag, so each test
        // starts with both clear.
        SDL_AtomicSet(&wake_occurred_flag, 0);
        SDL_AtomicSet(&sleep_occurred_flag, 0);
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(PacingLoop, FirstTickWaitsForARenderIteration) {
    std::atomic<int> ticks{0};
    LoopRunner runner([&] { ++ticks; return 1; });
    SDL_Delay(200);
    EXPECT_EQ(ticks.load(), 0);
    LoopRunner::render_iteration();
    SDL_Delay(200);
    EXPECT_GT(ticks.load(), 0);
}

TEST_F(PacingLoop, RunsOneTickPerSixtiethOfASecond) {
    std::atomic<int> ticks{0};
    LoopRunner runner([&] { ++ticks; return 1; });
    // Render iterations are answered until the first tick, so the count below starts after the
    // handshake.
    while (ticks.load() == 0) {
        LoopRunner::render_iteration();
        SDL_Delay(1);
    }
    const int start = ticks.load();
    SDL_Delay(3000);
    const int ran = ticks.load() - start;
    // Three seconds at 60 Hz is 180 ticks, with 5% slack.
    EXPECT_NEAR(ran, 180, 9);
}

TEST_F(PacingLoop, ATickReturningZeroEndsTheLoopAndSetsStop) {
    std::atomic<int> ticks{0};
    SDL_atomic_t stop;
    SDL_AtomicSet(&stop, 0);
    // With the first-iteration flag clear the loop does not wait for a render side; the tick
    // returns 1, 1 and then 0, so the loop ends after 3 ticks and sets stop.
    SDL_AtomicSet(&atomic_is_first_simulation_iteration, 0);
    simulation_loop([](void *ud) { return ++*static_cast<std::atomic<int> *>(ud) < 3 ? 1 : 0; }, &ticks, &stop);
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_EQ(SDL_AtomicGet(&stop), 1);
}

TEST_F(PacingLoop, SlowTicksSettleNearTwentyFiveAndMissedSlotsAreCaughtUp) {
    std::atomic<int> ticks{0};
    std::atomic<bool> slow{true};
    LoopRunner runner([&] {
        ++ticks;
        // A 40 ms tick allows at most 25 ticks a second, so 2 s gives about 50.
        if (slow.load()) SDL_Delay(40);
        return 1;
    });
    while (ticks.load() == 0) {
        LoopRunner::render_iteration();
        SDL_Delay(1);
    }
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const int start = ticks.load();
    SDL_Delay(2000);
    const int slow_ticks = ticks.load() - start;
    EXPECT_NEAR(slow_ticks / 2.0, 25.0, 3.0);

    slow = false;
    SDL_Delay(1000);
    // Back on the grid: every slot since t0 has had its tick.
    const double seconds = static_cast<double>(SDL_GetPerformanceCounter() - t0) / static_cast<double>(freq);
    const int total = ticks.load() - start;
    // Once ticks are fast again, the missed slots are run until the total matches 60 per second of
    // the whole time since t0.
    EXPECT_NEAR(total, seconds * 60.0, 6.0) << "slow phase ran " << slow_ticks;
}

// A runtime object whose __sdl_tick__ counts the game's frames.
const char *kCountingRuntime = R"RUBY(
class CountingRuntime
  attr_reader :frames
  def initialize; @frames = 0; end
  def __sdl_tick__ ms; @frames += 1; end
  def quit_requested?; false; end
  def new_log_entry *args; end
end
$counting = CountingRuntime.new
)RUBY";

class BackgroundTicks : public PacingLoop {
protected:
    // engine_context is a global used by simulation_tick; it is saved here and restored in
    // TearDown, and pointed at a runtime whose frames count the game's ticks.
    void SetUp() override {
        PacingLoop::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        ASSERT_EQ(threadstream_init(), 1);
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        mrb_load_string(mrb_, kCountingRuntime);
        saved_ = engine_context;
        engine_context.mrb = mrb_;
        engine_context.runtime = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$counting"));
        ASSERT_EQ(game_intern_names(&engine_context), 1) << SDL_GetError();
        engine_context.window_quit = 0;
        // No render context exists in this test.
        render_context = nullptr;
    }
    void TearDown() override {
        engine_context = saved_;
        mrb_close(mrb_);
        threadstream_quit();
        PacingLoop::TearDown();
    }
    int frames() {
        // Read on the simulation thread's behalf only while it is between ticks: a plain Integer ivar read is benign.
        return static_cast<int>(mrb_integer(mrb_iv_get(mrb_, engine_context.runtime, mrb_intern_lit(mrb_, "@frames"))));
    }
    // What a render iteration does with the events it polls.
    static void pump_events() {
        // Each polled event goes to render_handle_app_event, which handles the background and
        // foreground events; the batch is then freed, and the iteration is marked for the
        // handshake.
        Threadstream *batch = eventbatch_poll([](const SDL_Event *e, void *) { render_handle_app_event(e); }, nullptr, nullptr, 0);
        threadstream_free(batch);
        LoopRunner::render_iteration();
    }
    static void push(Uint32 type) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        SDL_PushEvent(&e);
    }
    // Events are pumped every 5 ms, standing in for the render thread for `ms` milliseconds.
    void pump_for(int ms) {
        const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(ms);
        while (SDL_GetTicks() < end) {
            pump_events();
            SDL_Delay(5);
        }
    }
    mrb_state *mrb_ = nullptr;
    EngineContext saved_{};
};

TEST_F(BackgroundTicks, NoGameTicksWhileInTheBackgroundAndNoBurstAfter) {
    std::atomic<int> loop_ticks{0};
    std::atomic<int> game_frames{0};
    LoopRunner runner([&] {
        ++loop_ticks;
        int r = simulation_tick();
        game_frames = frames();
        return r;
    });
    pump_for(500);
    // First, while in the foreground, the game must tick normally.
    ASSERT_GT(game_frames.load(), 10);

    push(SDL_APP_WILLENTERBACKGROUND);
    pump_for(100);
    // The background event must set the sleep flag before frames are compared.
    ASSERT_EQ(SDL_AtomicGet(&sleep_occurred_flag), 1);
    const int frames_at_sleep = game_frames.load();
    const int loop_at_sleep = loop_ticks.load();
    pump_for(1000);
    EXPECT_EQ(game_frames.load(), frames_at_sleep);
    EXPECT_GT(loop_ticks.load(), loop_at_sleep + 30) << "the grid keeps running while idle";

    push(SDL_APP_DIDENTERFOREGROUND);
    const Uint32 woke = SDL_GetTicks();
    pump_for(500);
    const double awake_s = (SDL_GetTicks() - woke) / 1000.0;
    const int resumed = game_frames.load() - frames_at_sleep;
    // After waking, the game gets about 60 frames per second from the wake only, not a burst that
    // makes up for the second spent in the background.
    EXPECT_NEAR(resumed, awake_s * 60.0, 8.0);
}

}  // namespace

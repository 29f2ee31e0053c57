/*
 * Boots the engine's interpreter and runtime inside the test process for a temporary game
 * directory, then steps it one frame at a time. boot saves the global engine_context and replaces
 * it, TearDown restores it, and reboot calls TearDown and then boot with the harness clock reset,
 * so a test can restart with new command-line arguments. ruby() evaluates code under protection
 * and returns its inspect text, or "raised: " plus the exception's. frame() runs one runtime tick
 * at a given time in milliseconds, and frames() steps along a time grid. Both save and restore the
 * GC arena around their work.
 */
#include "tests/lark/runtime_harness.h"

#include <SDL.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <sys/time.h>

#include "bindings/ffi.h"
#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "host/hot_reload.h"
#include "host/sim_tick.h"
#include "net/httpserver.h"
#include "stream/draw_class.h"
#include "stream/queue.h"
#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace mlk_test {

// This game is used when a test writes none. It records each tick count in $ticks, which
// start_game waits on, and calls $on_tick if one is set.
const char *const RuntimeHarness::kRecordingGame = R"RUBY(
$ticks ||= []
def tick args
  $ticks << args.state.tick_count
  $on_tick.call args if $on_tick
end
)RUBY";

namespace {

std::string ruby_text(mrb_state *mrb, mrb_value value) {
    char *text = mlk_ruby_inspect(mrb, value);
    // A null result from the inspect call becomes an empty string.
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

mrb_value eval_and_inspect(mrb_state *mrb, void *ud) {
    mrb_value result = mrb_load_string(mrb, static_cast<const char *>(ud));
    if (mrb->exc) {
        return mrb_nil_value();  // taken out of mrb->exc by the protection
    }
    // The success path must return a String, because ruby() reads the result as raw bytes.
    return mrb_inspect(mrb, result);
}

}  // namespace

void RuntimeHarness::boot(const std::vector<std::string> &extra_args) {
    // Booting twice without TearDown fails here.
    ASSERT_FALSE(booted_);
    if (!game_.exists("app/main.rb")) {
        game_.write("app/main.rb", kRecordingGame);
    }
    // The saved context is restored by TearDown.
    saved_ = engine_context;
    engine_context = EngineContext{};
    EngineContext *ctx = &engine_context;
    ctx->runtime = mrb_nil_value();
    ctx->ffi_draw = mrb_nil_value();
    // booted_ is set before the assertions below so that TearDown still cleans up when one of them
    // returns early from boot.
    booted_ = true;

    log_ = std::make_unique<LogScope>();
    cvar_init();
    vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{game_.path()}, game_.path());
    // Port 0: the development server, started on the game's second frame,
    // binds whatever port is free instead of the shared default.
    ASSERT_EQ(cvar_register_uint("devserver.port", "The TCP port that the dev server listens on", &devserver_port_, 0), 1);

    ctx->game_dir = SDL_strdup(game_.path().c_str());
    ctx->base_dir = SDL_strdup(game_.path().c_str());
    argv_storage_ = {"marrowlark", game_.path()};
    argv_storage_.insert(argv_storage_.end(), extra_args.begin(), extra_args.end());
    std::vector<char *> argv;
    // argv points into argv_storage_'s strings, which belong to the harness and not to this stack
    // frame.
    for (auto &a : argv_storage_) argv.push_back(a.data());
    // The list is null-terminated like a C main's argv, and argc does not count the terminator.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv_storage_.size());

    ASSERT_EQ(threadstream_init(), 1);
    const int interpreter = engine_boot_interpreter(ctx, argc, argv.data());
    mrb_ = ctx->mrb;
    ASSERT_EQ(interpreter, 1) << SDL_GetError();
    ASSERT_EQ(count_log("The runtime library raised while loading"), 0) << "the library image must load cleanly";
    ASSERT_EQ(engine_boot_runtime(ctx, nullptr, argc, argv.data()), 1) << SDL_GetError();
    // Ends the scene that boot left and keeps its text in last_scene_.
    end_scene();
}

void RuntimeHarness::TearDown() {
    if (!booted_) {
        return;
    }
    if (current_scene_stream) {
        renderstream_end_scene(nullptr, 0);
    }
    httpserver_quit();
    cvar_set_register_callback(nullptr, nullptr);
    if (mrb_) {
        mrb_close(mrb_);
    }
    SDL_free(engine_context.game_dir);
    SDL_free(engine_context.base_dir);
    threadstream_quit();
    cvar_quit();
    vfs_.reset();
    log_.reset();
    // The next test starts from the context that was saved before boot.
    engine_context = saved_;
}

void RuntimeHarness::reboot(const std::vector<std::string> &extra_args) {
    TearDown();
    booted_ = false;
    mrb_ = nullptr;
    // The clock and grid start over at 1000 ms and step 0, so frames() after the reboot begins a
    // fresh grid.
    now_ms_ = 1000;
    grid_origin_ms_ = 1000;
    grid_step_ = 0;
    boot(extra_args);
}

std::string RuntimeHarness::ruby(const std::string &code) {
    // The arena is restored afterwards, so objects made by each evaluation are not kept alive from
    // one call to the next.
    const int ai = mrb_gc_arena_save(mrb_);
    int raised = 0;
    mrb_value result = mlk_ruby_protect(mrb_, eval_and_inspect, const_cast<char *>(code.c_str()), &raised);
    // When the code raised, result holds the exception; otherwise it is the inspect String from
    // eval_and_inspect.
    std::string text = raised ? "raised: " + ruby_text(mrb_, result) : std::string(RSTRING_PTR(result), RSTRING_LEN(result));
    mrb_gc_arena_restore(mrb_, ai);
    return text;
}

void RuntimeHarness::end_scene() {
    char *text = current_scene_stream ? scene_text_dump(current_scene_stream) : nullptr;
    last_scene_ = text ? text : "";
    SDL_free(text);
    renderstream_end_scene(nullptr, 0);
}

void RuntimeHarness::frame(int ms) {
    now_ms_ = ms;
    EngineContext *ctx = &engine_context;
    const int ai = mrb_gc_arena_save(mrb_);
    ASSERT_EQ(renderstream_begin_scene(), 1);
    // Changed files are reloaded before the tick, and reload_complete runs after the tick only
    // when something was loaded.
    const int loaded = hot_reload_tick(mrb_, ctx->runtime);
    mrb_value tick = mrb_int_value(mrb_, ms);
    mlk_ruby_call(mrb_, ctx->runtime, "__sdl_tick__", 1, &tick, nullptr);
    if (loaded > 0) {
        mlk_ruby_call(mrb_, ctx->runtime, "reload_complete", 0, nullptr, nullptr);
    }
    simulation_collect_scene(ctx);
    end_scene();
    mrb_gc_arena_restore(mrb_, ai);
}

void RuntimeHarness::frames(int count) {
    // A direct frame(ms) call that left the clock off the grid restarts the grid from that time,
    // so the next frames continue from it instead of jumping back.
    if (now_ms_ != grid_ms(grid_origin_ms_, grid_step_)) {
        grid_origin_ms_ = now_ms_;
        grid_step_ = 0;
    }
    for (int i = 0; i < count; ++i) {
        frame(grid_ms(grid_origin_ms_, ++grid_step_));
    }
}

void RuntimeHarness::start_game(const std::vector<std::string> &extra_args) {
    if (!booted_) {
        boot(extra_args);
    }
    // The game gets up to 20 frames to record its first tick.
    for (int i = 0; i < 20 && ruby("$ticks && $ticks.length > 0") != "true"; ++i) {
        frames(1);
    }
    ASSERT_EQ(ruby("$ticks.first"), "0") << "the game never ticked";
}

std::vector<std::string> RuntimeHarness::take_log() { return log_->take_messages(); }

int RuntimeHarness::count_log(const std::string &needle) {
    int n = 0;
    // take_log drains the messages, so each one is counted once; a second count of the same text
    // gives 0.
    for (const auto &m : take_log()) {
        if (m.find(needle) != std::string::npos) ++n;
    }
    return n;
}

void RuntimeHarness::set_mtime(const std::string &relative, long seconds) {
    const std::string path = game_ / relative;
    // The access and modification times are both set to the given seconds.
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

}  // namespace mlk_test

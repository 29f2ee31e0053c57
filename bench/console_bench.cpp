// The console over a running game. One frame here is what both threads do
// for it: __sdl_tick__ with the walk that packs the scene (simulation
// thread), then executing that scene with the software renderer of the
// dummy driver and presenting (render thread), run one after the other.
//
// Each iteration is one round, measured in the same process so the machine's
// noise falls on both sides alike: frames with the console closed (the
// baseline), the frame in which it opens, and frames with it open after
// 5,000 lines of output (the live log and the archive full, the prompt
// holding a command). Counters: the mean frame of each kind in ms and their
// ratios to the closed frame; the run's first opening on its own.
//
//   build/bench/bench_console
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <physfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "host/engine.h"
#include "host/hot_reload.h"
#include "host/sim_tick.h"
#include "render/draw.h"
#include "render/image.h"
#include "render/render_context.h"
#include "stream/queue.h"
#include "stream/threadstream.h"
#include "util/fileutil.h"

namespace {

// A modest game: 1,000 moving sprites and a few labels.
const char *kGame = R"RUBY(
def tick args
  args.state.sprites ||= 1000.times.map do |i|
    { x: (i * 37) % 1280, y: (i * 53) % 720, w: 8, h: 8, path: 'dot.png' }
  end
  args.state.sprites.each { |s| s[:x] = (s[:x] + 1) % 1280 }
  args.outputs.sprites << args.state.sprites
  args.outputs.labels << { x: 10, y: 710, text: "Score: #{args.state.tick_count}" }
  args.outputs.labels << { x: 10, y: 680, text: "Lives: 3" }
end
)RUBY";

void store_host_file(const char *from, const char *to) {
    FILE *f = fopen(from, "rb");
    std::vector<char> bytes;
    if (f) {
        fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(ftell(f)));
        fseek(f, 0, SEEK_SET);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
        fclose(f);
    }
    storefile(to, bytes.data(), static_cast<int64_t>(bytes.size()));
}

struct Engine {
    std::string dir;
    EngineContext *ctx = &engine_context;
    RenderContext *rc = nullptr;
    int ticks = 0;
    bool ok = false;
    double last_sim = 0;  // the simulation's part of the last frame, in seconds

    Engine() {
        char templ[] = "/tmp/mlk-bench-console-XXXXXX";
        dir = mkdtemp(templ);
        log_init();
        cvar_init();
        PHYSFS_init(nullptr);
        PHYSFS_mount(dir.c_str(), nullptr, 0);
        PHYSFS_setWriteDir(dir.c_str());
        storefile("app/main.rb", kGame, static_cast<int64_t>(SDL_strlen(kGame)));
        store_host_file(MLK_DEFAULT_FONT, "font.ttf");
        std::vector<uint8_t> pixels(8 * 8 * 4, 255);
        int64_t png_len = 0;
        uint8_t *png = encode_png(pixels.data(), 8, 8, 0, 0, &png_len);
        storefile("dot.png", png, png_len);
        SDL_free(png);
        threadstream_init();
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return;
        }
        cvar_renderer_start_headless = 1;
        cvar_renderer_vsync = 0;
        rc = render_context_new();
        if (!rc) {
            return;
        }
        std::string exe = "marrowlark";
        std::vector<char *> argv{exe.data(), dir.data(), nullptr};
        ctx->game_dir = SDL_strdup(dir.c_str());
        ctx->base_dir = SDL_strdup(dir.c_str());
        if (!engine_boot_interpreter(ctx, 2, argv.data()) || !engine_boot_runtime(ctx, nullptr, 2, argv.data())) {
            return;
        }
        renderstream_end_scene(nullptr, 0);
        for (int i = 0; i < 10; ++i) frame();
        ok = true;
    }
    ~Engine() {
        log_free_entries(log_get_entries());
        render_context_delete(rc);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    void ruby(const std::string &code) { mlk_ruby_eval(ctx->mrb, code.c_str()); }

    // One frame: the simulation's tick and walk, then drawing the scene it made.
    void frame() {
        const auto started_at = std::chrono::steady_clock::now();
        renderstream_begin_scene();
        const int loaded = hot_reload_tick(ctx->mrb, ctx->runtime);
        const int now = 1000 + static_cast<int>((++ticks * 1000LL + 30) / 60);
        const int ai = mrb_gc_arena_save(ctx->mrb);
        mrb_value ms = mrb_int_value(ctx->mrb, now);
        mlk_ruby_call(ctx->mrb, ctx->runtime, "__sdl_tick__", 1, &ms, nullptr);
        if (loaded > 0) mlk_ruby_call(ctx->mrb, ctx->runtime, "reload_complete", 0, nullptr, nullptr);
        simulation_collect_scene(ctx);
        mrb_gc_arena_restore(ctx->mrb, ai);
        const auto drawn_at = std::chrono::steady_clock::now();
        last_sim = std::chrono::duration<double>(drawn_at - started_at).count();
        Threadstream *scene = current_scene_stream;
        if (scene && !scene->error) {
            scene->read_pos = 0;
            draw_execute_scene(rc, scene, 0, 0);
            SDL_RenderPresent(rc->renderer);
        }
        renderstream_end_scene(nullptr, 0);
        log_free_entries(log_get_entries());
    }
    double timed_frame() {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

constexpr int kFramesPerSide = 20;
constexpr int kSlideFrames = 62;

void BM_ConsoleOverAGame(benchmark::State &state) {
    Engine e;
    if (!e.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    if (!mlk_ruby_eval(e.ctx->mrb, "raise 'the game is not running' unless $args.state.sprites && Kernel.tick_count > 0")) {
        state.SkipWithError("the game is not running");
        return;
    }
    double closed = 0, opening = 0, open = 0, first_opening = -1, first_opening_sim = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kSlideFrames; ++i) e.frame();
        state.ResumeTiming();
        for (int i = 0; i < kFramesPerSide; ++i) closed += e.timed_frame();
        e.ruby("$vex.console.show");
        const double this_opening = e.timed_frame();
        if (first_opening < 0) {
            first_opening = this_opening;
            first_opening_sim = e.last_sim;
        } else {
            opening += this_opening;
        }
        state.PauseTiming();
        // 5,000 lines of output, as the engine's log delivery adds them.
        e.ruby("c = $vex.console; 5000.times { |i| c.add_text \"line #{i}: the quick brown fox jumps over the lazy dog\" }; "
               "c.current_input_str = 'args.state.sprites.length'");
        for (int i = 0; i < kSlideFrames; ++i) e.frame();
        state.ResumeTiming();
        for (int i = 0; i < kFramesPerSide; ++i) open += e.timed_frame();
        e.ruby("$vex.console.hide");
    }
    const double rounds = static_cast<double>(state.iterations());
    const double closed_ms = closed * 1000.0 / (rounds * kFramesPerSide);
    const double opening_ms = rounds > 1 ? opening * 1000.0 / (rounds - 1) : 0;
    const double open_ms = open * 1000.0 / (rounds * kFramesPerSide);
    state.counters["closed_ms"] = closed_ms;
    // The first opening of a run sets the console up (its prompt, the font's
    // measures) on the simulation thread, and draws the first text at the
    // console's size into the default font's glyph pages; later openings
    // reuse all of it.
    state.counters["first_opening_ms"] = first_opening * 1000.0;
    state.counters["first_opening_sim_ms"] = first_opening_sim * 1000.0;
    state.counters["opening_ms"] = opening_ms;
    state.counters["open_5000_lines_ms"] = open_ms;
    state.counters["opening_ratio"] = closed_ms > 0 ? opening_ms / closed_ms : 0;
    state.counters["open_ratio"] = closed_ms > 0 ? open_ms / closed_ms : 0;
}

}  // namespace

BENCHMARK(BM_ConsoleOverAGame)->Unit(benchmark::kMillisecond)->Iterations(6);

BENCHMARK_MAIN();

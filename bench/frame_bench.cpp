// The Ruby frame: a game keeping 10,000 sprite Hashes in its state and
// pushing them into args.outputs.sprites every frame. One iteration is what
// the simulation thread does per tick for it: __sdl_tick__ (the game's tick,
// with the runtime's per-frame GC.start) and the walk that packs the frame's
// passes into a scene. In the same run, the full garbage collection alone on
// that heap gives its share of the frame.
//
//   build/bench/bench_frame
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/variable.h>
#include <physfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "host/engine.h"
#include "host/hot_reload.h"
#include "host/sim_tick.h"
#include "stream/queue.h"
#include "stream/ruby_pack.h"
#include "stream/threadstream.h"
#include "util/fileutil.h"

namespace {

const char *kGame = R"RUBY(
def tick args
  args.state.sprites ||= $sprite_count.times.map do |i|
    { x: (i * 37) % 1280, y: (i * 53) % 720, w: 4, h: 4, path: 'sprites/dot.png' }
  end
  args.outputs.sprites << args.state.sprites
end
)RUBY";

struct Booted {
    std::string dir;
    EngineContext *ctx = &engine_context;
    int now = 1000;
    int ticks = 0;
    bool ok = false;

    explicit Booted(int sprites) {
        char templ[] = "/tmp/mlk-bench-frame-XXXXXX";
        dir = mkdtemp(templ);
        log_init();
        cvar_init();
        PHYSFS_init(nullptr);
        PHYSFS_mount(dir.c_str(), nullptr, 0);
        PHYSFS_setWriteDir(dir.c_str());
        storefile("app/main.rb", kGame, static_cast<int64_t>(SDL_strlen(kGame)));
        threadstream_init();
        std::string exe = "marrowlark";
        std::vector<char *> argv{exe.data(), dir.data(), nullptr};
        ctx->game_dir = SDL_strdup(dir.c_str());
        ctx->base_dir = SDL_strdup(dir.c_str());
        if (!engine_boot_interpreter(ctx, 2, argv.data()) || !engine_boot_runtime(ctx, nullptr, 2, argv.data())) {
            return;
        }
        renderstream_end_scene(nullptr, 0);
        mlk_ruby_eval(ctx->mrb, ("$sprite_count = " + std::to_string(sprites)).c_str());
        // Until the game has loaded, primed and ticked a few times.
        for (int i = 0; i < 10; ++i) tick();
        ok = true;
    }
    ~Booted() {
        log_free_entries(log_get_entries());
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    // One engine tick as the simulation thread runs it, without events and rendering.
    void tick() {
        renderstream_begin_scene();
        const int loaded = hot_reload_tick(ctx->mrb, ctx->runtime);
        // The engine's 60 Hz grid in whole milliseconds, so that every call simulates a frame.
        now = 1000 + static_cast<int>((++ticks * 1000LL + 30) / 60);
        const int ai = mrb_gc_arena_save(ctx->mrb);
        mrb_value ms = mrb_int_value(ctx->mrb, now);
        mlk_ruby_call(ctx->mrb, ctx->runtime, "__sdl_tick__", 1, &ms, nullptr);
        if (loaded > 0) mlk_ruby_call(ctx->mrb, ctx->runtime, "reload_complete", 0, nullptr, nullptr);
        simulation_collect_scene(ctx);
        mrb_gc_arena_restore(ctx->mrb, ai);
        renderstream_end_scene(nullptr, 0);
        log_free_entries(log_get_entries());
    }
};

void BM_Frame(benchmark::State &state) {
    Booted b(static_cast<int>(state.range(0)));
    if (!b.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    double gc_seconds = 0;
    double frame_seconds = 0;
    for (auto _ : state) {
        const auto f0 = std::chrono::steady_clock::now();
        b.tick();
        frame_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        // The same collection the runtime's frame runs, alone, on the same heap.
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        mrb_full_gc(b.ctx->mrb);
        gc_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = frame_seconds * 1000.0 / n;
    state.counters["gc_ms"] = gc_seconds * 1000.0 / n;
    // The runtime collects once per frame: that collection's part of the frame.
    state.counters["gc_share"] = frame_seconds > 0 ? gc_seconds / frame_seconds : 0.0;
    state.counters["sprites"] = static_cast<double>(state.range(0));
}

// The per-frame full collection alone, on the heap of a game keeping
// range(0) sprite Hashes.
void BM_FullGC(benchmark::State &state) {
    Booted b(static_cast<int>(state.range(0)));
    if (!b.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (auto _ : state) {
        mrb_full_gc(b.ctx->mrb);
    }
    state.counters["live_hashes"] = static_cast<double>(state.range(0));
}

// Packing one sprite given as a marked Array (read through the readers its
// marking gave it), with the runtime library loaded; the 5-key Hash of the
// same sprite in the same run is the baseline.
// One sprite packed as the scene walk packs an element of `sprites`.
void pack_one(benchmark::State &state, const char *expr) {
    Booted b(0);
    if (!b.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    mrb_state *mrb = b.ctx->mrb;
    if (!mlk_ruby_eval(mrb, (std::string("$bench_value = ") + expr).c_str())) {
        state.SkipWithError("the benchmark's Ruby raised");
        return;
    }
    const mrb_value v = mrb_gv_get(mrb, mrb_intern_cstr(mrb, "$bench_value"));
    Threadstream *scene = threadstream_allocate();
    threadstream_claim_space(scene, 1 << 16);
    Threadstream *saved = current_scene_stream;
    current_scene_stream = scene;
    for (auto _ : state) {
        scene->size = 0;
        const int ai = mrb_gc_arena_save(mrb);
        PrimitiveKind kind;
        mrb_value exception;
        threadstream_pack_element(mrb, PRIMITIVE_SPRITE, v, &kind, &exception);
        mrb_gc_arena_restore(mrb, ai);
        benchmark::DoNotOptimize(scene->data);
    }
    if (scene->error || scene->size == 0) {
        state.SkipWithError("nothing was packed");
    }
    current_scene_stream = saved;
    threadstream_free(scene);
}

void BM_Baseline_PackSpriteHash5Keys(benchmark::State &state) {
    pack_one(state, "{ x: 100, y: 200, w: 32, h: 32, path: 'sprites/hero.png' }");
}

void BM_PackSpriteMarkedArray(benchmark::State &state) {
    pack_one(state, "[100, 200, 32, 32, 'sprites/hero.png'].mark_as_sprite!");
}

}  // namespace

BENCHMARK(BM_Frame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullGC)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PackSpriteHash5Keys);
BENCHMARK(BM_PackSpriteMarkedArray);

BENCHMARK_MAIN();

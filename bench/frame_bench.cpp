// The Ruby frame: a game keeping 10,000 sprite Hashes in its state and
// pushing them into args.outputs.sprites every frame. One iteration is what
// the simulation thread does per tick for it: __sdl_tick__ (the game's tick,
// with the runtime's per-frame collection) and the walk that packs the
// frame's passes into a scene. BM_Frame runs the old form of collection, a
// full one every frame, and gives that collection's share of the frame.
// BM_Variant compares retained, static and new sprite Hashes moving every
// frame, under both forms; BM_TickSpread the median and 99th-percentile tick
// under both, with 8,000 sprites and with a large kept state.
//
//   build/bench/bench_frame
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/variable.h>
#include <physfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// The three ways a game keeps its sprites, as bench_throughput's games move
// them: `retained` pushes the Hashes it keeps every frame, `new_hash` pushes a
// new Hash per sprite per frame, `static` pushes its Hashes once into
// static_sprites. $kept more Hashes stand for the rest of a long-lived game's
// state, alive and untouched.
const char *kMovingGame = R"RUBY(
def make_sprite i
  { x: (i * 37) % 1276, y: (i * 53) % 716, w: 4, h: 4, path: 'sprites/dot.png', angle: i % 360, a: 128,
    dx: (i % 7) * 0.5 - 1.5, dy: (i % 5) * 0.5 - 1 }
end

def move s
  x = s[:x] + s[:dx]
  y = s[:y] + s[:dy]
  s[:dx] = -s[:dx] if x < 0 || x > 1276
  s[:dy] = -s[:dy] if y < 0 || y > 716
  s[:x] = x
  s[:y] = y
end

def tick args
  args.state.kept ||= Array.new($kept) { |i| { id: i, hp: 10 } }
  unless args.state.sprites
    args.state.sprites = Array.new($sprite_count) { |i| make_sprite i }
    args.outputs.static_sprites << args.state.sprites if $variant == :static
  end
  sprites = args.state.sprites
  case $variant
  when :retained
    sprites.each { |s| move s }
    args.outputs.sprites << sprites
  when :static
    sprites.each { |s| move s }
  when :new_hash
    sprites.each do |s|
      move s
      args.outputs.sprites << { x: s[:x], y: s[:y], w: 4, h: 4, path: 'sprites/dot.png', angle: s[:angle], a: 128 }
    end
  end
end
)RUBY";

struct Booted {
    std::string dir;
    EngineContext *ctx = &engine_context;
    int now = 1000;
    int ticks = 0;
    bool ok = false;

    explicit Booted(int sprites, const char *game = kGame, const std::string &setup = "") {
        char templ[] = "/tmp/mlk-bench-frame-XXXXXX";
        dir = mkdtemp(templ);
        log_init();
        cvar_init();
        PHYSFS_init(nullptr);
        PHYSFS_mount(dir.c_str(), nullptr, 0);
        PHYSFS_setWriteDir(dir.c_str());
        storefile("app/main.rb", game, static_cast<int64_t>(SDL_strlen(game)));
        threadstream_init();
        std::string exe = "marrowlark";
        std::vector<char *> argv{exe.data(), dir.data(), nullptr};
        ctx->game_dir = SDL_strdup(dir.c_str());
        ctx->base_dir = SDL_strdup(dir.c_str());
        if (!engine_boot_interpreter(ctx, 2, argv.data()) || !engine_boot_runtime(ctx, nullptr, 2, argv.data())) {
            return;
        }
        renderstream_end_scene(nullptr, 0);
        mlk_ruby_eval(ctx->mrb, ("$sprite_count = " + std::to_string(sprites) + "; $kept = 0; " + setup).c_str());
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
    Booted b(static_cast<int>(state.range(0)), kGame, "$vex.gc_mode = :full");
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
    // The old form collects in full once per frame: that collection's part of the frame.
    state.counters["gc_share"] = frame_seconds > 0 ? gc_seconds / frame_seconds : 0.0;
    state.counters["sprites"] = static_cast<double>(state.range(0));
}

// The old form of collection first, then the new one (the runtime's gc_mode).
const char *const kGcModes[] = {"full", "generational"};

// The simulation side of each way of keeping sprites (see kMovingGame) at
// range(1) sprites, with garbage collected the kGcModes[range(2)] way: static
// sprites are walked and packed like the others every frame. The retained
// game is the baseline.
const char *const kVariants[] = {"retained", "static", "new_hash"};

void BM_Variant(benchmark::State &state) {
    const char *variant = kVariants[state.range(0)];
    const char *mode = kGcModes[state.range(2)];
    state.SetLabel(std::string(variant) + " " + mode);
    Booted b(static_cast<int>(state.range(1)), kMovingGame,
             std::string("$variant = :") + variant + "; $vex.gc_mode = :" + mode);
    if (!b.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (auto _ : state) {
        b.tick();
    }
    state.counters["sprites"] = static_cast<double>(state.range(1));
}

// The CPU time of this thread in milliseconds. On a shared machine a tick's
// wall time includes the time other processes held the core; its CPU time
// does not, and a collection's pause is CPU time.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Ticks one game `frames` times after a warm-up; the CPU time of each tick.
std::vector<double> tick_times(Booted &b, int frames) {
    for (int i = 0; i < 120; ++i) b.tick();
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t0 = thread_cpu_ms();
        b.tick();
        ms.push_back(thread_cpu_ms() - t0);
    }
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// Frame-time spikes: range(1) retained moving sprites and range(2) kept
// Hashes, 1,200 ticks under each way of collecting garbage (range(0): the
// old form, a full collection every frame, then the runtime's default, a
// minor collection every frame). Reports, in CPU time of the simulation thread, the
// median, the 99th percentile, their ratio, the mean and the longest tick.
void BM_TickSpread(benchmark::State &state) {
    const char *mode = kGcModes[state.range(0)];
    state.SetLabel(mode);
    Booted b(static_cast<int>(state.range(1)), kMovingGame,
             std::string("$variant = :retained; $kept = ") + std::to_string(state.range(2)) + "; $vex.gc_mode = :" +
                 mode);
    if (!b.ok) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        ms = tick_times(b, 1200);
    }
    double sum = 0;
    for (double t : ms) sum += t;
    const double median = percentile(ms, 0.5);
    const double p99 = percentile(ms, 0.99);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["p99/median"] = median > 0 ? p99 / median : 0;
    state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    state.counters["max_ms"] = percentile(ms, 1.0);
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
BENCHMARK(BM_Variant)
    ->Args({0, 8000, 0})->Args({1, 8000, 0})->Args({2, 8000, 0})
    ->Args({0, 8000, 1})->Args({1, 8000, 1})->Args({2, 8000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickSpread)
    ->Args({0, 8000, 0})->Args({1, 8000, 0})
    ->Args({0, 1000, 100000})->Args({1, 1000, 100000})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PackSpriteHash5Keys);
BENCHMARK(BM_PackSpriteMarkedArray);

BENCHMARK_MAIN();

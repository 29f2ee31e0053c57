// Sound: what the per-frame bridge costs, how soon a cached sound is heard,
// and what the first start of a long Ogg does to the simulation's ticks.
//
//   build/bench/bench_audio [--benchmark_filter=...]
//
// OpenAL Soft records into a wave file (its "wave" backend, real time), so
// the latency is read off what was actually played.
//
// - BridgeWalk/100: one bridge pass over 100 playing entries, per entry;
//   baseline UpdateOnly/100: the engine's own per-source update for the same
//   100 sources with no Ruby at all. Target: under 2 us an entry.
// - CachedStartLatency: frames from the frame an entry of an already decoded
//   file is added to the frame in which the recording shows it (5 starts).
//   Target: at most 2. Baseline: the same for a block of the same tone
//   started directly with audio_play_source (what the backend itself adds).
// - LongOggFirstStart: 60 Hz ticks (the bridge over 10 playing entries) while
//   a 3-minute Ogg is started for the first time; the longest tick against the
//   median tick, and against decoding that file on the tick itself (the
//   baseline: what a synchronous decode would cost one tick).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "bindings/audio_bridge.h"
#include "bindings/mlk_extension.h"
#include "tests/support/audio_clips.h"
#include "tests/support/support.h"
#include "util/janitor.h"

extern "C" void ffi_cptr_define(mrb_state *mrb, struct RClass *cptr_class);

namespace {

// The recording backend's mixing period in frames at 44100 Hz (OpenAL
// Soft's default for a device is 1024): MLK_AUDIO_PERIOD.
int period_frames() {
    const char *p = std::getenv("MLK_AUDIO_PERIOD");
    return p && std::atoi(p) > 0 ? std::atoi(p) : 1024;
}

struct World {
    mlk_test::TempDir dir;
    std::unique_ptr<mlk_test::VfsScope> vfs;
    mrb_state *mrb = nullptr;
    std::string wave;

    World() {
        wave = "/tmp/mlk-audio-bench-" + std::to_string(getpid()) + ".wav";
        mlk_test::use_wave_backend(wave, period_frames());
        dir.write("sounds/coin.wav", mlk_test::wav_s16(mlk_test::sine(440.0, 0.05, 44100), 44100, 1));
        vfs = std::make_unique<mlk_test::VfsScope>(std::vector<std::string>{dir.path()}, dir.path());
        janitor_init();
        mrb = mrb_open();
        RClass *ffi = mrb_define_module(mrb, "FFI");
        RClass *cptr = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
        ffi_cptr_define(mrb, cptr);
        if (!audio_init()) std::exit(1);
    }
    ~World() {
        audio_quit();
        janitor_quit();
        std::remove(wave.c_str());
        std::remove((wave + ".conf").c_str());
    }
    mrb_value eval(const char *code) {
        mrb_value v = mrb_load_string(mrb, code);
        if (mrb->exc) {
            std::fprintf(stderr, "the benchmark's Ruby raised\n");
            std::exit(1);
        }
        return v;
    }
    void restart_audio() {
        audio_quit();
        audio_init();
    }
};

World &world() {
    static World w;
    return w;
}

double seconds_since(Uint64 start) {
    return static_cast<double>(SDL_GetPerformanceCounter() - start) / static_cast<double>(SDL_GetPerformanceFrequency());
}

const char *kHundred =
    "$table = {}; 100.times { |i| $table[i] = { input: [1, 44100, [0.0] * 441], looping: true, "
    "gain: 0.5, pitch: 1.0, x: i, y: 0 } }; $table";

void BridgeWalk(benchmark::State &state) {
    World &w = world();
    mrb_value table = w.eval(kHundred);
    mrb_gc_register(w.mrb, table);
    audio_bridge_walk(w.mrb, table);  // starts them
    for (auto _ : state) {
        audio_bridge_walk(w.mrb, table);
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
    w.eval("$table.clear");
    audio_bridge_walk(w.mrb, table);
    mrb_gc_unregister(w.mrb, table);
}
BENCHMARK(BridgeWalk)->Name("BridgeWalk/100");

void UpdateOnly(benchmark::State &state) {
    std::vector<float> block(441, 0.0f);
    std::vector<AudioSource *> sources;
    for (int i = 0; i < 100; ++i) {
        AudioSource t{};
        t.kind = AUDIO_KIND_STATIC;
        t.data = block.data();
        t.detail.block.sample_count = 441;
        t.channels = 1;
        t.frequency = 44100;
        t.gain = 0.5f;
        t.pitch = 1.0f;
        t.x = static_cast<float>(i);
        t.looping = 1;
        sources.push_back(audio_play_source(&t));
    }
    for (auto _ : state) {
        for (AudioSource *s : sources) audio_update_source(s);
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
    for (AudioSource *s : sources) audio_stop_source(s);
}
BENCHMARK(UpdateOnly)->Name("UpdateOnly/100");

// Frames at 60 Hz in real time, the bridge once per frame.
void CachedStartLatency(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        w.restart_audio();
        const Uint64 t0 = SDL_GetPerformanceCounter();
        mrb_value table = w.eval("$t = { warm: { input: 'sounds/coin.wav', gain: 0.0 } }");
        mrb_gc_register(w.mrb, table);
        std::vector<double> added;
        int playing_at_once = 0;
        std::vector<float> tone = mlk_test::sine(440.0, 0.05, 44100);
        AudioSource *direct = nullptr;
        double direct_at = 0.0;
        const double frame = 1.0 / 60.0;
        for (int f = 0; f < 150; ++f) {
            while (seconds_since(t0) < f * frame) SDL_Delay(1);
            if (f == 12) {
                // The baseline: a block of the same tone started directly, no bridge, no cache.
                AudioSource t{};
                t.kind = AUDIO_KIND_STATIC;
                t.data = tone.data();
                t.detail.block.sample_count = static_cast<uint32_t>(tone.size());
                t.channels = 1;
                t.frequency = 44100;
                t.gain = 1.0f;
                t.pitch = 1.0f;
                direct = audio_play_source(&t);
                direct_at = seconds_since(t0);
            }
            if (f >= 30 && f % 24 == 0 && added.size() < 5) {
                w.eval("$t[:coin] = { input: 'sounds/coin.wav' }");
                added.push_back(seconds_since(t0));
                audio_bridge_walk(w.mrb, table);
                // The engine's side: the source plays when the frame that added it ends.
                playing_at_once += audio_source_playing(audio_playlist);
                continue;
            }
            // The direct source plays alone first: the bridge would stop it.
            if (f >= 25) audio_bridge_walk(w.mrb, table);
        }
        mrb_gc_unregister(w.mrb, table);
        audio_quit();
        const mlk_test::Recording r = mlk_test::read_recording(w.wave);
        audio_init();
        (void)direct;  // stopped by the bridge's first pass (it has no entry)
        auto heard_at = [&](double t, size_t from) {
            size_t i = std::max(from, static_cast<size_t>(t * r.rate));
            while (i < r.left.size() && std::abs(r.left[i]) < 0.02f) ++i;
            return i;
        };
        const size_t direct_heard = heard_at(direct_at, 0);
        state.counters["direct_start_frames"] = (static_cast<double>(direct_heard) / r.rate - direct_at) / frame;
        double worst = 0.0, sum = 0.0;
        size_t from = direct_heard + static_cast<size_t>(0.06 * r.rate);
        for (double t : added) {
            // The first loud frame at or after the moment it was added.
            const size_t i = heard_at(t, from);
            const double frames = (static_cast<double>(i) / r.rate - t) / frame;
            worst = std::max(worst, frames);
            sum += frames;
            from = i + static_cast<size_t>(0.06 * r.rate);
        }
        state.counters["frames_mean"] = sum / static_cast<double>(added.size());
        state.counters["frames_worst"] = worst;
        state.counters["playing_in_added_frame"] = playing_at_once / static_cast<double>(added.size());
        state.counters["backend_period_frames"] = period_frames() / 44100.0 * 60.0;
    }
}
BENCHMARK(CachedStartLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void LongOggFirstStart(benchmark::State &state) {
    World &w = world();
    static const std::string ogg = mlk_test::ogg_vorbis(mlk_test::sine(440.0, 180.0, 44100), 44100, 1);
    w.dir.write("sounds/long.ogg", ogg);
    for (auto _ : state) {
        w.restart_audio();
        // The baseline: the same file decoded on the tick itself.
        const Uint64 d0 = SDL_GetPerformanceCounter();
        AudioDecoded d{};
        audio_decode(ogg.data(), ogg.size(), 1, &d);
        const double sync_decode = seconds_since(d0);
        audio_decoded_free(&d);

        mrb_value table = w.eval(
            "$t = {}; 10.times { |i| $t[i] = { input: [1, 44100, [0.0] * 441], looping: true } }; $t");
        mrb_gc_register(w.mrb, table);
        std::vector<double> ticks;
        const Uint64 t0 = SDL_GetPerformanceCounter();
        int started = -1;
        for (int f = 0; f < 240; ++f) {
            while (seconds_since(t0) < f / 60.0) SDL_Delay(1);
            if (f == 30) w.eval("$t[:long] = { input: 'sounds/long.ogg' }");
            const Uint64 s = SDL_GetPerformanceCounter();
            audio_bridge_walk(w.mrb, table);
            ticks.push_back(seconds_since(s));
            if (started < 0 && f >= 30 && audio_playlist && !audio_playlist->waiting) started = f;
        }
        w.eval("$t.clear");
        audio_bridge_walk(w.mrb, table);
        mrb_gc_unregister(w.mrb, table);
        std::vector<double> sorted = ticks;
        std::sort(sorted.begin(), sorted.end());
        const double longest = sorted.back();
        state.counters["sync_decode_ms"] = sync_decode * 1000.0;
        state.counters["longest_tick_ms"] = longest * 1000.0;
        state.counters["median_tick_ms"] = sorted[sorted.size() / 2] * 1000.0;
        state.counters["longest_vs_sync_decode"] = longest / sync_decode;
        state.counters["frames_until_playing"] = started < 0 ? -1 : started - 30;
    }
}
BENCHMARK(LongOggFirstStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    world();  // the recording backend must be chosen before OpenAL's first call
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

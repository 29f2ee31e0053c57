// Collision search as games call it, each against its baseline in the same
// run:
//   - find_collisions over 1,000 and 10,000 sprite-sized Hashes, against the
//     search of every pair (each rectangle tested against every other through
//     find_all_intersect_rect, whose inner loop is native too);
//   - intersect_rect? of two Hashes, against the plain Ruby comparison of
//     their four fields, both in the same Ruby loop of 1,000 tests.
// The ratios are printed after the table.
//
//   build/bench/bench_geometry [--benchmark_filter=...]
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bindings/engine_context.h"
#include "bindings/ffi.h"

namespace {

// Defines the VEX module, with an empty Geometry module inside it, so the lookup of VEX a few
// lines below can find it before the native classes are registered into it.
const char *kSetup = R"RUBY(
module VEX; module Geometry; end; end
)RUBY";

// This script calls VEX::Geometry methods, so it loads only after ffi_init. The $check line runs
// every measured case once at load time, so a missing or raising method stops the run before any
// timing starts.
const char *kGame = R"RUBY(
# Sprite-sized rectangles at the same density whatever their number: a world
# 40 points wide per square root of the count.
def make_rects n, seed
  rng = Random.new(seed)
  side = (Math.sqrt(n) * 40).to_i
  (0...n).map { |i| { x: rng.rand(side), y: rng.rand(side), w: 8 + rng.rand(24), h: 8 + rng.rand(24), id: i } }
end

$rects = { 1000 => make_rects(1000, 1), 10000 => make_rects(10000, 2) }

def collisions n
  VEX::Geometry.find_collisions($rects[n])
end

# The search of every pair, with the fastest tools a game has without
# find_collisions.
def every_pair n
  rects = $rects[n]
  found = {}
  rects.each do |r|
    partner = VEX::Geometry.find_all_intersect_rect(r, rects, 0).find { |o| !o.equal?(r) }
    found[r] = partner if partner
  end
  found
end

$a = { x: 10, y: 20, w: 32, h: 32 }
$b = { x: 30, y: 40, w: 32, h: 32 }

def native_tests
  a = $a
  b = $b
  hits = 0
  i = 0
  while i < 1000
    hits += 1 if VEX::Geometry.intersect_rect?(a, b)
    i += 1
  end
  hits
end

def plain_ruby_tests
  a = $a
  b = $b
  hits = 0
  i = 0
  while i < 1000
    hits += 1 if a[:x] < b[:x] + b[:w] && b[:x] < a[:x] + a[:w] && a[:y] < b[:y] + b[:h] && b[:y] < a[:y] + a[:h]
    i += 1
  end
  hits
end

$check = [collisions(1000).size, every_pair(1000).size, native_tests, plain_ruby_tests]
)RUBY";

// One interpreter for the whole run, with the rectangles kept in Ruby globals. world() builds it
// on first use, so it is shared by every benchmark.
struct World {
    mrb_state *mrb = nullptr;
    EngineContext ctx{};

    // The order matters: the VEX module must exist before the context points at it, and the native
    // classes must be registered before kGame calls them. Any failure ends the process.
    World() {
        mrb = mrb_open();
        mrb_load_string(mrb, kSetup);
        ctx.mrb = mrb;
        ctx.vex_module = mrb_obj_value(mrb_module_get(mrb, "VEX"));
        if (mrb->exc || !ffi_init(&ctx, nullptr)) {
            std::fprintf(stderr, "registering the native classes failed: %s\n", SDL_GetError());
            std::exit(1);
        }
        mrb_load_string(mrb, kGame);
        if (mrb->exc) {
            mrb_print_error(mrb);
            std::exit(1);
        }
    }

    // Calls a top-level method with one integer argument. The GC arena is saved and restored
    // around the call so the objects made by each iteration do not pile up over many iterations.
    // Callers here only hand the result to DoNotOptimize.
    mrb_value call(const char *method, mrb_int n) {
        const int arena = mrb_gc_arena_save(mrb);
        const mrb_value out = mrb_funcall(mrb, mrb_top_self(mrb), method, 1, mrb_int_value(mrb, n));
        if (mrb->exc) {
            mrb_print_error(mrb);
            std::exit(1);
        }
        mrb_gc_arena_restore(mrb, arena);
        return out;
    }

    // Calls a top-level method with no arguments; a Ruby exception prints and ends the process, as
    // in call.
    mrb_value call0(const char *method) {
        const mrb_value out = mrb_funcall(mrb, mrb_top_self(mrb), method, 0);
        if (mrb->exc) {
            mrb_print_error(mrb);
            std::exit(1);
        }
        return out;
    }
};

World &world() {
    static World w;
    return w;
}

// Items are the rectangles searched, so Arg(1000) counts 1,000 items per iteration.
void BM_FindCollisions(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.call("collisions", state.range(0)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Baseline_EveryPair(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.call("every_pair", state.range(0)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntersectRectHashes(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.call0("native_tests"));
    }
    // The 1,000 matches the count of the while loop in native_tests, so the items are individual
    // intersection tests.
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Baseline_PlainRubyComparison(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.call0("plain_ruby_tests"));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_FindCollisions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_EveryPair)->Arg(1000)->Unit(benchmark::kMillisecond);
// The 10,000-rectangle every-pair search runs only 2 iterations. This also renames it to
// BM_Baseline_EveryPair/10000/iterations:2, the name Finalize must look up.
BENCHMARK(BM_Baseline_EveryPair)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IntersectRectHashes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_PlainRubyComparison)->Unit(benchmark::kMicrosecond);

// The console table, then each case's time as a ratio of its baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Remembers the adjusted real time of each plain iteration run that had no error, keyed by its
    // full benchmark name, then lets the console reporter print it.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("find_collisions, 1,000 rectangles", "BM_Baseline_EveryPair/1000", "BM_FindCollisions/1000");
        ratio("find_collisions, 10,000 rectangles", "BM_Baseline_EveryPair/10000/iterations:2",
              "BM_FindCollisions/10000");
        ratio("intersect_rect? of two Hashes", "BM_Baseline_PlainRubyComparison", "BM_IntersectRectHashes");
    }

private:
    // Prints the baseline time divided by the measured one: a baseline of 40 ms against 2 ms gives
    // 20.0x. It prints nothing when either case did not run, for example because a filter left it
    // out, or when the measured time is not positive.
    void ratio(const char *what, const std::string &baseline, const std::string &measured) {
        const auto b = times_.find(baseline);
        const auto m = times_.find(measured);
        if (b == times_.end() || m == times_.end() || m->second <= 0) {
            return;
        }
        std::printf("%-40s %8.1fx faster than its baseline\n", what, b->second / m->second);
    }
    std::map<std::string, double> times_;
};

}  // namespace

// Unrecognized arguments end the program with status 1 before any benchmark runs.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

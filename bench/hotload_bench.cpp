// Hot reload: the time from saving an edit of app/main.rb to the first frame
// whose tick runs the new code, with the real executable running headless.
//
//   build/bench/bench_hotload [--benchmark_filter=...]
//
// - SaveToFrame/notifications: the system's file notifications (inotify)
//   tell the runtime of the save. Target: under 0.25 s.
// - SaveToFrame/periodic_check, the baseline: notifications off
//   (--set hotload.file_notifications false), so the checks of the watched
//   files every 60 frames find the save.
// The game writes the wall-clock time of the first frame that runs each new
// version into a file; the time is that minus the moment the edit was saved.
// Saves are 1.3 s apart: a file is queued at most once a second.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;

std::string game_source(int version, const std::string &seen) {
    return "$version = " + std::to_string(version) + "\n"
           "def tick args\n"
           "  return if $seen == $version\n"
           "  $seen = $version\n"
           "  t = Time.now\n"
           "  File.open('" + seen + ".tmp', 'w') { |f| f.write \"#{$version} #{t.to_i} #{t.usec}\" }\n"
           "  File.rename('" + seen + ".tmp', '" + seen + "')\n"
           "end\n";
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time at which the game first ran `version`, or a negative number when it did not within the timeout.
double wait_for_version(const std::string &seen, int version, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (FILE *f = std::fopen(seen.c_str(), "r")) {
            int v = 0;
            long long sec = 0, usec = 0;
            const int n = std::fscanf(f, "%d %lld %lld", &v, &sec, &usec);
            std::fclose(f);
            if (n == 3 && v == version) {
                return static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    return -1.0;
}

double mean_seconds[2];
double worst_seconds[2];

void SaveToFrame(benchmark::State &state) {
    const bool notifications = state.range(0) != 0;
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", "devid=b\ndevtitle=B\ngameid=hotload\ngametitle=Hotload\nversion=1\n");
    const std::string seen = dir / "seen.txt";
    int version = 1;
    dir.write("game/app/main.rb", game_source(version, seen));
    mlk_test::Process p({install.exe(), "game", "--set", "hotload.file_notifications", notifications ? "true" : "false"},
                        mlk_test::headless_env(), install.dir());
    if (wait_for_version(seen, version, 30s) < 0) {
        state.SkipWithError("the game never ran its first version");
        return;
    }
    double total = 0;
    double worst = 0;
    int count = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(1300ms);  // the reload window of the last load
        ++version;
        const double saved = now_seconds();
        dir.write("game/app/main.rb", game_source(version, seen));
        const double ran = wait_for_version(seen, version, 10s);
        if (ran < 0) {
            state.SkipWithError("the edit never went live");
            break;
        }
        const double latency = ran > saved ? ran - saved : 0.0;
        state.SetIterationTime(latency);
        total += latency;
        worst = latency > worst ? latency : worst;
        ++count;
    }
    if (count > 0) {
        mean_seconds[notifications ? 0 : 1] = total / count;
        worst_seconds[notifications ? 0 : 1] = worst;
        state.counters["mean_ms"] = 1000.0 * total / count;
        state.counters["worst_ms"] = 1000.0 * worst;
    }
    state.SetLabel(notifications ? "notifications" : "periodic_check (baseline)");
}

BENCHMARK(SaveToFrame)->Arg(0)->Arg(1)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (mean_seconds[0] > 0 && mean_seconds[1] > 0) {
        std::printf("\nsave to first frame, mean (worst): notifications %.1f ms (%.1f), periodic check %.1f ms (%.1f); "
                    "ratio of the means %.3f (target: under 250 ms)\n",
                    1000 * mean_seconds[0], 1000 * worst_seconds[0], 1000 * mean_seconds[1], 1000 * worst_seconds[1],
                    mean_seconds[0] / mean_seconds[1]);
    }
    return 0;
}

// Start-up: the real executable starting a game that quits after its second
// frame, against a minimal SDL program (bench/startup_baseline.cpp) that opens
// the same window and renderer and presents three frames. Both run as child
// processes, alternately, in the same run: the median wall time and the median
// peak resident set of each, and their ratio and difference. Then where the
// engine's time goes: the timing points it prints at exit with
// `--set engine.startup_timing true`, each the median over the runs.
//
//   build/bench/bench_startup [--drivers x11,offscreen] [--runs 7]
//
// "x11" starts a private X server (Xvfb) and runs both programs in it with
// SDL's X11 driver and OpenGL; "offscreen" and "dummy" need no display.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::vector<std::string> drivers{"x11", "offscreen"};
    int runs = 7;
};

struct Run {
    double wall_ms = 0;
    double peak_mib = 0;
    bool ok = false;
    std::vector<std::pair<std::string, double>> stages;  // the engine's timing points, ms since its main
};

uint64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

std::string exe_dir() {
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return ".";
    std::string path(exe, static_cast<size_t>(len));
    return path.substr(0, path.rfind('/'));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program to its end with the given environment changes; stderr is kept in err_path.
Run run(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
        const std::string &err_path) {
    Run r;
    const uint64_t t0 = now_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[k, v] : env) {
            if (v.empty()) unsetenv(k.c_str()); else setenv(k.c_str(), v.c_str(), 1);
        }
        const int devnull = open("/dev/null", O_WRONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (devnull >= 0) dup2(devnull, 1);
        if (err >= 0) dup2(err, 2);
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    wait4(pid, &status, 0, &usage);
    const uint64_t t1 = now_ns();
    r.wall_ms = static_cast<double>(t1 - t0) / 1e6;
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // "startup-timing: origin_ns=N stage=ms ..." from the engine.
    std::ifstream in(err_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("startup-timing: ", 0) != 0) continue;
        std::istringstream words(line.substr(16));
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = word.substr(0, eq);
            if (name == "origin_ns") {
                const uint64_t origin = strtoull(word.c_str() + eq + 1, nullptr, 10);
                r.stages.emplace_back("exec_to_main", static_cast<double>(origin - t0) / 1e6);
                continue;
            }
            // Stages are relative to main; the table shows them from the fork.
            r.stages.emplace_back(name, atof(word.c_str() + eq + 1));
        }
        if (!r.stages.empty() && r.stages.front().first == "exec_to_main") {
            const double base = r.stages.front().second;
            for (size_t i = 1; i < r.stages.size(); ++i) r.stages[i].second += base;
            r.stages.emplace_back("process_exit", r.wall_ms);
        }
    }
    return r;
}

std::string make_game() {
    char templ[] = "/tmp/mlk-startup-XXXXXX";
    std::string dir = mkdtemp(templ);
    mkdir((dir + "/app").c_str(), 0755);
    mkdir((dir + "/metadata").c_str(), 0755);
    std::ofstream(dir + "/app/main.rb") << "def tick args\n  $vex.request_quit if args.state.tick_count >= 1\nend\n";
    std::ofstream(dir + "/metadata/game_metadata.txt")
        << "devid=b\ndevtitle=B\ngameid=startup\ngametitle=Startup\nversion=1\n";
    return dir;
}

// A private X server; its display name, or empty when it would not start.
struct Xserver {
    pid_t pid = -1;
    std::string display;
    Xserver() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {0};
        const ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (got > 0) display = ":" + std::to_string(atoi(buf));
    }
    ~Xserver() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--drivers" && i + 1 < argc) {
            o.drivers.clear();
            std::stringstream ss(argv[++i]);
            std::string d;
            while (std::getline(ss, d, ',')) o.drivers.push_back(d);
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, atoi(argv[++i]));
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    const std::string dir = exe_dir();
    const std::string engine = dir + "/../marrowlark";
    const std::string baseline = dir + "/startup_baseline";
    const std::string game = make_game();
    const std::string err = game + "/stderr.txt";
    std::printf("%-10s %-12s %14s %14s\n", "driver", "program", "wall ms", "peak MiB");
    for (const auto &driver : o.drivers) {
        std::vector<std::pair<std::string, std::string>> env{{"ALSOFT_DRIVERS", "null"}};
        Xserver *x = nullptr;
        if (driver == "x11") {
            x = new Xserver();
            if (x->display.empty()) {
                std::printf("%-10s (no X server: Xvfb is needed, tools/install-deps.sh)\n", driver.c_str());
                delete x;
                continue;
            }
            env.emplace_back("DISPLAY", x->display);
            env.emplace_back("SDL_VIDEODRIVER", "x11");
        } else {
            env.emplace_back("DISPLAY", "");
            env.emplace_back("SDL_VIDEODRIVER", driver);
        }
        std::vector<double> base_wall, base_rss, eng_wall, eng_rss;
        std::map<std::string, std::vector<double>> stages;
        std::vector<std::string> order;
        int failures = 0;
        // One of each first, not counted: the files they read are in the page cache from then on.
        run({baseline}, env, err);
        run({engine, game, "--set", "engine.startup_timing", "true"}, env, err);
        for (int i = 0; i < o.runs; ++i) {
            const Run b = run({baseline}, env, err);
            const Run e = run({engine, game, "--set", "engine.startup_timing", "true"}, env, err);
            failures += !b.ok + !e.ok;
            base_wall.push_back(b.wall_ms);
            base_rss.push_back(b.peak_mib);
            eng_wall.push_back(e.wall_ms);
            eng_rss.push_back(e.peak_mib);
            for (const auto &[name, ms] : e.stages) {
                if (!stages.count(name)) order.push_back(name);
                stages[name].push_back(ms);
            }
        }
        const double bw = median(base_wall), br = median(base_rss), ew = median(eng_wall), er = median(eng_rss);
        std::printf("%-10s %-12s %14.1f %14.1f\n", driver.c_str(), "baseline", bw, br);
        std::printf("%-10s %-12s %14.1f %14.1f\n", driver.c_str(), "marrowlark", ew, er);
        std::printf("%-10s %-12s %13.2fx %+13.1f   (target: within 1.15x and +15 MiB)%s\n", driver.c_str(), "engine/base",
                    bw > 0 ? ew / bw : 0.0, er - br, failures ? "  SOME RUNS FAILED" : "");
        std::printf("  where the engine's time goes (median of %d; ms from the fork, and the stage's own share):\n", o.runs);
        double previous = 0;
        for (const auto &name : order) {
            const double at = median(stages[name]);
            std::printf("    %-22s %8.1f %8.1f\n", name.c_str(), at, at - previous);
            previous = at;
        }
        std::fflush(stdout);
        delete x;
    }
    const std::string cmd = "rm -rf '" + game + "'";
    (void)!system(cmd.c_str());
    return 0;
}

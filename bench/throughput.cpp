// How many moving sprites hold 60 frames a second: a C++ baseline drawing
// with SDL directly, against the same scene as Marrowlark games (retained
// sprite Hashes, a new Hash per sprite per frame, static sprites), in the same
// run and on the same video driver. Every point runs in a child process of
// its own, so each measurement starts from a fresh engine.
//
//   build/bench/bench_throughput [--drivers offscreen,dummy] [--seconds 2] [--runs 3] [--quick]
//
// For each variant and driver it finds the largest N that holds 60 simulated
// and rendered frames a second (doubling, then bisecting to within 5%, each
// point the median of several runs), measures the median frame time at N =
// 1,000 and 8,000, and prints one table with each variant's ratio to the
// baseline.
#include <SDL.h>
#include <lodepng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/engine.h"
#include "host/pacing.h"
#include "render/draw.h"

namespace {

struct Options {
    std::vector<std::string> drivers{"offscreen", "dummy"};
    double seconds = 2.0;
    int runs = 3;
    bool quick = false;
};

struct Sample {
    double sim_fps = 0;
    double render_fps = 0;
    double frame_ms = 0;   // median of the slower thread's work per frame
    double render_ms = 0;  // median render-thread work per frame
    double sim_ms = 0;     // median simulation-thread work per tick
};

const char *kVariants[] = {"baseline", "retained", "new_hash", "static"};

std::string game_source(const std::string &variant, int n) {
    std::ostringstream g;
    g << "N = " << n << "\n";
    g << R"RUBY(
def make_sprite
  { x: rand(1276), y: rand(716), w: 4, h: 4, path: 'sprites/dot.png', angle: rand(360), a: 128,
    dx: rand * 4 - 2, dy: rand * 4 - 2 }
end

# Written as a game would write its inner loop: each value read once.
def move s
  x = s[:x] + s[:dx]
  y = s[:y] + s[:dy]
  s[:dx] = -s[:dx] if x < 0 || x > 1276
  s[:dy] = -s[:dy] if y < 0 || y > 716
  s[:x] = x
  s[:y] = y
end
)RUBY";
    if (variant == "retained") {
        g << R"RUBY(
def tick args
  args.state.sprites ||= N.times.map { make_sprite }
  args.state.sprites.each { |s| move s }
  args.outputs.sprites << args.state.sprites
end
)RUBY";
    } else if (variant == "new_hash") {
        g << R"RUBY(
def tick args
  args.state.sprites ||= N.times.map { make_sprite }
  sprites = args.state.sprites
  sprites.each do |s|
    move s
    args.outputs.sprites << { x: s[:x], y: s[:y], w: 4, h: 4, path: 'sprites/dot.png', angle: s[:angle], a: 128 }
  end
end
)RUBY";
    } else {
        g << R"RUBY(
def tick args
  unless args.state.sprites
    args.state.sprites = N.times.map { make_sprite }
    args.outputs.static_sprites << args.state.sprites
  end
  args.state.sprites.each { |s| move s }
end
)RUBY";
    }
    return g.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string make_game(const std::string &variant, int n) {
    char templ[] = "/tmp/mlk-throughput-XXXXXX";
    std::string dir = mkdtemp(templ);
    const std::string cmd = "mkdir -p '" + dir + "/app' '" + dir + "/sprites' '" + dir + "/metadata'";
    (void)!system(cmd.c_str());
    write_file(dir + "/app/main.rb", game_source(variant, n));
    write_file(dir + "/metadata/game_metadata.txt", "devid=b\ndevtitle=B\ngameid=throughput\ngametitle=Throughput\nversion=1\n");
    unsigned char *png = nullptr;
    size_t size = 0;
    std::vector<unsigned char> white(4 * 4 * 4, 255);
    lodepng_encode32(&png, &size, white.data(), 4, 4);
    write_file(dir + "/sprites/dot.png", std::string(reinterpret_cast<char *>(png), size));
    free(png);
    std::ifstream font(MLK_DEFAULT_FONT, std::ios::binary);
    std::ostringstream bytes;
    bytes << font.rdbuf();
    write_file(dir + "/font.ttf", bytes.str());
    return dir;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits until the next display refresh is due, as the engine's render loop does.
void pace(uint64_t *last) {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const uint64_t interval = freq / 60;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (*last && now - *last < interval) {
        const uint64_t wait_ms = (interval - (now - *last)) * 1000 / freq;
        if (wait_ms > 1) SDL_Delay(static_cast<Uint32>(wait_ms - 1));
    }
    *last = SDL_GetPerformanceCounter();
}

// The baseline: one thread updating and drawing N sprites with SDL directly.
Sample run_baseline(int n, double seconds) {
    Sample out;
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Window *w = SDL_CreateWindow("baseline", 0, 0, 1024, 576, SDL_WINDOW_HIDDEN);
    SDL_Renderer *r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
    if (!r) r = SDL_CreateRenderer(w, -1, 0);
    SDL_RenderSetLogicalSize(r, 1280, 720);
    std::vector<uint32_t> white(16, 0xFFFFFFFFu);
    SDL_Texture *t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 4, 4);
    SDL_UpdateTexture(t, nullptr, white.data(), 16);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(t, 128);
    struct S {
        float x, y, dx, dy, angle;
    };
    std::vector<S> sprites(static_cast<size_t>(n));
    srand(1);
    for (auto &s : sprites) {
        s = S{float(rand() % 1276), float(rand() % 716), float(rand()) / float(RAND_MAX) * 4 - 2,
              float(rand()) / float(RAND_MAX) * 4 - 2, float(rand() % 360)};
    }
    const uint64_t freq = SDL_GetPerformanceFrequency();
    auto frame = [&]() {
        for (auto &s : sprites) {
            s.x += s.dx;
            s.y += s.dy;
            if (s.x < 0 || s.x > 1276) s.dx = -s.dx;
            if (s.y < 0 || s.y > 716) s.dy = -s.dy;
        }
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        for (const auto &s : sprites) {
            SDL_FRect dst{s.x, 720 - s.y - 4, 4, 4};
            SDL_RenderCopyExF(r, t, nullptr, &dst, 360 - s.angle, nullptr, SDL_FLIP_NONE);
        }
        SDL_RenderPresent(r);
    };
    uint64_t last = 0;
    const uint64_t warm_end = SDL_GetPerformanceCounter() + freq;
    while (SDL_GetPerformanceCounter() < warm_end) {
        frame();
        pace(&last);
    }
    std::vector<double> frame_ms;
    const uint64_t start = SDL_GetPerformanceCounter();
    int frames = 0;
    while (SDL_GetPerformanceCounter() - start < static_cast<uint64_t>(seconds * double(freq))) {
        const uint64_t f0 = SDL_GetPerformanceCounter();
        frame();
        frame_ms.push_back(double(SDL_GetPerformanceCounter() - f0) * 1000.0 / double(freq));
        ++frames;
        pace(&last);
    }
    const double elapsed = double(SDL_GetPerformanceCounter() - start) / double(freq);
    out.render_fps = out.sim_fps = frames / elapsed;
    out.frame_ms = median(frame_ms);
    return out;
}

// A Marrowlark game: the real start-up, both threads, the game's Ruby frame.
Sample run_engine(const std::string &variant, int n, double seconds) {
    Sample out;
    const std::string dir = make_game(variant, n);
    std::vector<std::string> args{"marrowlark", dir, "--set", "log.stdout", "false"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    engine_startup(static_cast<int>(args.size()), argv.data());
    render_loop_begin();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Until the game has built its sprites and runs, then a second more.
    const uint64_t warm_end = SDL_GetPerformanceCounter() + 2 * freq;
    while (SDL_GetPerformanceCounter() < warm_end) render_loop_step();
    std::vector<double> work, render_work, sim_work;
    const uint64_t start = SDL_GetPerformanceCounter();
    const uint64_t frame0 = render_context->frame_counter;
    const int ticks0 = SDL_AtomicGet(&simulation_tick_count);
    std::vector<double> step_ms;
    while (SDL_GetPerformanceCounter() - start < static_cast<uint64_t>(seconds * double(freq))) {
        const uint64_t s0 = SDL_GetPerformanceCounter();
        render_loop_step();
        step_ms.push_back(double(SDL_GetPerformanceCounter() - s0) * 1000.0 / double(freq));
        // The frame costs what the slower of the two threads spends on it.
        const double render_ms = render_context->last_render_us / 1000.0;
        const double sim_ms = SDL_AtomicGet(&simulation_tick_us) / 1000.0;
        work.push_back(std::max(render_ms, sim_ms));
        render_work.push_back(render_ms);
        sim_work.push_back(sim_ms);
    }
    if (getenv("MLK_BENCH_STEPS")) {
        std::sort(step_ms.begin(), step_ms.end());
        fprintf(stderr, "steps: min %.2f median %.2f p90 %.2f max %.2f ms\n", step_ms.front(), step_ms[step_ms.size() / 2],
                step_ms[step_ms.size() * 9 / 10], step_ms.back());
    }
    out.render_ms = median(render_work);
    out.sim_ms = median(sim_work);
    const double elapsed = double(SDL_GetPerformanceCounter() - start) / double(freq);
    out.render_fps = double(render_context->frame_counter - frame0) / elapsed;
    out.sim_fps = double(SDL_AtomicGet(&simulation_tick_count) - ticks0) / elapsed;
    out.frame_ms = median(work);
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
    return out;
}

// Runs one measurement in a child process on a driver.
Sample measure(const std::string &variant, const std::string &driver, int n, double seconds) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        const Sample s = variant == "baseline" ? run_baseline(n, seconds) : run_engine(variant, n, seconds);
        char line[128];
        const int len = snprintf(line, sizeof line, "%f %f %f %f %f\n", s.sim_fps, s.render_fps, s.frame_ms, s.render_ms, s.sim_ms);
        (void)!write(fds[1], line, static_cast<size_t>(len));
        _exit(0);
    }
    close(fds[1]);
    char buf[128] = {0};
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Sample s;
    if (got > 0) sscanf(buf, "%lf %lf %lf %lf %lf", &s.sim_fps, &s.render_fps, &s.frame_ms, &s.render_ms, &s.sim_ms);
    return s;
}

// Median of several runs at one point.
Sample measure_point(const Options &o, const std::string &variant, const std::string &driver, int n) {
    std::vector<double> sim, render, ms, rms, sms;
    for (int i = 0; i < o.runs; ++i) {
        const Sample s = measure(variant, driver, n, o.seconds);
        sim.push_back(s.sim_fps);
        render.push_back(s.render_fps);
        ms.push_back(s.frame_ms);
        rms.push_back(s.render_ms);
        sms.push_back(s.sim_ms);
    }
    return Sample{median(sim), median(render), median(ms), median(rms), median(sms)};
}

bool holds(const Sample &s) { return s.sim_fps >= 58.5 && s.render_fps >= 58.5; }

// The largest N that holds 60 fps: doubling from a start, then bisecting to 5%.
int largest_n(const Options &o, const std::string &variant, const std::string &driver) {
    int lo = 0;
    int hi = 0;
    for (int n = o.quick ? 1000 : 500;; n *= 2) {
        if (holds(measure_point(o, variant, driver, n))) {
            lo = n;
            if (n >= 1 << 20) return n;
        } else {
            hi = n;
            break;
        }
    }
    while (lo == 0 || double(hi - lo) / double(lo) > 0.05) {
        const int mid = lo == 0 ? hi / 2 : (lo + hi) / 2;
        if (mid <= 0 || mid == lo) break;
        if (holds(measure_point(o, variant, driver, mid))) lo = mid; else hi = mid;
        if (lo == 0 && hi <= 16) break;
    }
    return lo;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--drivers" && i + 1 < argc) {
            o.drivers.clear();
            std::stringstream ss(argv[++i]);
            std::string d;
            while (std::getline(ss, d, ',')) o.drivers.push_back(d);
        } else if (a == "--seconds" && i + 1 < argc) {
            o.seconds = atof(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = atoi(argv[++i]);
        } else if (a == "--quick") {
            o.quick = true;
            o.runs = 1;
            o.seconds = 1.0;
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    // --point VARIANT DRIVER N: one measurement, for exploring.
    for (int i = 1; i + 3 < argc; ++i) {
        if (std::string(argv[i]) == "--point") {
            const Sample s = measure_point(o, argv[i + 1], argv[i + 2], atoi(argv[i + 3]));
            std::printf("sim %.1f fps, render %.1f fps, frame %.2f ms (render %.2f ms, simulation %.2f ms)\n", s.sim_fps,
                        s.render_fps, s.frame_ms, s.render_ms, s.sim_ms);
            return 0;
        }
    }
    std::printf("%-10s %-10s %10s %8s %12s %12s\n", "driver", "variant", "max N@60", "ratio", "ms @1000", "ms @8000");
    for (const auto &driver : o.drivers) {
        int baseline_n = 0;
        for (const char *variant : kVariants) {
            const int n = largest_n(o, variant, driver);
            if (std::string(variant) == "baseline") baseline_n = n;
            const Sample s1 = measure_point(o, variant, driver, 1000);
            const Sample s8 = measure_point(o, variant, driver, 8000);
            std::printf("%-10s %-10s %10d %8.2f %12.2f %12.2f\n", driver.c_str(), variant, n,
                        baseline_n ? double(n) / double(baseline_n) : 0.0, s1.frame_ms, s8.frame_ms);
            std::fflush(stdout);
        }
    }
    return 0;
}

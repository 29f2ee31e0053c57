// How many moving sprites hold 60 frames a second: a C++ baseline drawing
// with SDL directly, against the same scene as Marrowlark games (retained
// sprite Hashes, a new Hash per sprite per frame, static sprites, objects
// with attr_accessor readers), in the same run and on the same video driver;
// and how large a static tile map holds 60 with 500 moving sprites over it.
// Every point runs in a child process of its own, so each measurement starts
// from a fresh engine.
//
//   build/bench/bench_throughput [--drivers offscreen,dummy] [--variants a,b] [--seconds 2] [--runs 3] [--quick]
//                                [--out DIR]
//
// For each variant and driver it finds the largest N that holds 60 simulated
// and rendered frames a second (doubling, then bisecting to within 5%, each
// point the median of several runs), measures the median frame time at N =
// 1,000 and 8,000, and prints one table with each variant's ratio to the
// baseline. Then, below that N, it counts the simulated frames of each second
// over 10 s: a game that holds 60 loses none. Every point measured goes to
// DIR/throughput.dat (default: beside the executable), and gnuplot, when it
// is installed, draws frame time against N from it into DIR/throughput.png.
#include <SDL.h>
#include <lodepng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "host/pacing.h"
#include "render/draw.h"

namespace {

struct Options {
    std::vector<std::string> drivers{"offscreen", "dummy"};
    std::vector<std::string> variants{"baseline", "retained", "new_hash", "static", "objects", "static_world"};
    double seconds = 2.0;
    int runs = 3;
    bool quick = false;
    std::string out_dir;
};

constexpr int kSecondsCounted = 10;  // the lost-frame check's length
constexpr int kMovingOverWorld = 500;
constexpr int kWorldTarget = 20000;

struct Sample {
    double sim_fps = 0;
    double render_fps = 0;
    double frame_ms = 0;   // median of the slower thread's work per frame
    double render_ms = 0;  // median render-thread work per frame
    double sim_ms = 0;     // median simulation-thread work per tick
    int per_second[kSecondsCounted] = {};  // simulated frames in each whole second (lost-frame check)
    int seconds_counted = 0;
};

// Every point measured, for the data file and the chart.
struct Point {
    std::string driver, variant;
    int n;
    Sample s;
};
std::vector<Point> points;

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
    } else if (variant == "objects") {
        // The way a game written with classes keeps its sprites.
        g << R"RUBY(
class Dot
  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :dx, :dy

  def initialize
    @x = rand(1276)
    @y = rand(716)
    @w = 4
    @h = 4
    @path = 'sprites/dot.png'
    @angle = rand(360)
    @a = 128
    @dx = rand * 4 - 2
    @dy = rand * 4 - 2
  end

  def move
    x = @x + @dx
    y = @y + @dy
    @dx = -@dx if x < 0 || x > 1276
    @dy = -@dy if y < 0 || y > 716
    @x = x
    @y = y
  end
end

def tick args
  args.state.sprites ||= N.times.map { Dot.new }
  args.state.sprites.each(&:move)
  args.outputs.sprites << args.state.sprites
end
)RUBY";
    } else if (variant == "static_world") {
        // A tile map of N tiles from one tile set, pushed once, under 500
        // sprites that move every frame.
        g << "MOVING = " << kMovingOverWorld << "\n";
        g << R"RUBY(
def tick args
  unless args.state.movers
    cols = Math.sqrt(N * 1280.0 / 720).ceil
    size = 1280.0 / cols
    tiles = N.times.map do |i|
      { x: (i % cols) * size, y: (i / cols) * size, w: size, h: size, path: 'sprites/tiles.png',
        tile_x: (i % 2) * 16, tile_y: (i / 2 % 2) * 16, tile_w: 16, tile_h: 16 }
    end
    args.outputs.static_sprites << tiles
    args.state.movers = MOVING.times.map { make_sprite }
  end
  args.state.movers.each { |s| move s }
  args.outputs.sprites << args.state.movers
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

void write_png(const std::string &path, const std::vector<unsigned char> &rgba, unsigned w, unsigned h) {
    unsigned char *png = nullptr;
    size_t size = 0;
    lodepng_encode32(&png, &size, rgba.data(), w, h);
    write_file(path, std::string(reinterpret_cast<char *>(png), size));
    free(png);
}

std::string make_game(const std::string &variant, int n) {
    char templ[] = "/tmp/mlk-throughput-XXXXXX";
    std::string dir = mkdtemp(templ);
    const std::string cmd = "mkdir -p '" + dir + "/app' '" + dir + "/sprites' '" + dir + "/metadata'";
    (void)!system(cmd.c_str());
    write_file(dir + "/app/main.rb", game_source(variant, n));
    write_file(dir + "/metadata/game_metadata.txt", "devid=b\ndevtitle=B\ngameid=throughput\ngametitle=Throughput\nversion=1\n");
    write_png(dir + "/sprites/dot.png", std::vector<unsigned char>(4 * 4 * 4, 255), 4, 4);
    // A 32x32 tile set: four 16x16 tiles of different greens.
    std::vector<unsigned char> tiles(32 * 32 * 4, 255);
    for (unsigned y = 0; y < 32; ++y) {
        for (unsigned x = 0; x < 32; ++x) {
            unsigned char *p = &tiles[(y * 32 + x) * 4];
            const unsigned tile = (x / 16) + 2 * (y / 16);
            p[0] = static_cast<unsigned char>(40 + 30 * tile);
            p[1] = static_cast<unsigned char>(120 + 30 * tile);
            p[2] = 60;
        }
    }
    write_png(dir + "/sprites/tiles.png", tiles, 32, 32);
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
    // Whole seconds since the start, each with the frames simulated in it,
    // read on the second by a thread of its own (a render step can be long).
    std::atomic<bool> measuring{true};
    std::thread counter([&] {
        int last_count = ticks0;
        for (int k = 1; k <= kSecondsCounted && measuring.load(); ++k) {
            const uint64_t at = start + static_cast<uint64_t>(k) * freq;
            while (measuring.load() && SDL_GetPerformanceCounter() + freq / 500 < at) SDL_Delay(1);
            while (measuring.load() && SDL_GetPerformanceCounter() < at) {
            }
            if (!measuring.load()) break;
            const int count = SDL_AtomicGet(&simulation_tick_count);
            out.per_second[k - 1] = count - last_count;
            out.seconds_counted = k;
            last_count = count;
        }
    });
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
    measuring.store(false);
    counter.join();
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
        std::ostringstream line;
        line << s.sim_fps << ' ' << s.render_fps << ' ' << s.frame_ms << ' ' << s.render_ms << ' ' << s.sim_ms << ' '
             << s.seconds_counted;
        for (int i = 0; i < s.seconds_counted; ++i) line << ' ' << s.per_second[i];
        line << '\n';
        const std::string text = line.str();
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t got = 0;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Sample s;
    std::istringstream in(text);
    in >> s.sim_fps >> s.render_fps >> s.frame_ms >> s.render_ms >> s.sim_ms >> s.seconds_counted;
    s.seconds_counted = std::clamp(s.seconds_counted, 0, kSecondsCounted);
    for (int i = 0; i < s.seconds_counted; ++i) in >> s.per_second[i];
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
    Sample out;
    out.sim_fps = median(sim);
    out.render_fps = median(render);
    out.frame_ms = median(ms);
    out.render_ms = median(rms);
    out.sim_ms = median(sms);
    points.push_back(Point{driver, variant, n, out});
    return out;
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
        } else if (a == "--variants" && i + 1 < argc) {
            o.variants.clear();
            std::stringstream ss(argv[++i]);
            std::string v;
            while (std::getline(ss, v, ',')) o.variants.push_back(v);
        } else if (a == "--out" && i + 1 < argc) {
            o.out_dir = argv[++i];
        } else if (a == "--quick") {
            o.quick = true;
            o.runs = 1;
            o.seconds = 1.0;
        }
    }
    return o;
}

// The simulated frames of each second over kSecondsCounted seconds at n: 60
// each (one more or less where a tick lands on the boundary) when none is lost.
struct FrameCount {
    int n = 0;
    int total = 0, least = 0, most = 0;
    bool ok = false;
};

FrameCount count_frames(const std::string &variant, const std::string &driver, int n) {
    const Sample s = measure(variant, driver, n, kSecondsCounted + 0.5);
    FrameCount f;
    f.n = n;
    if (s.seconds_counted == 0) return f;
    f.least = *std::min_element(s.per_second, s.per_second + s.seconds_counted);
    f.most = *std::max_element(s.per_second, s.per_second + s.seconds_counted);
    for (int i = 0; i < s.seconds_counted; ++i) f.total += s.per_second[i];
    f.ok = s.seconds_counted == kSecondsCounted && f.least >= 59 && f.most <= 61 &&
           std::abs(f.total - 60 * kSecondsCounted) <= 1;
    return f;
}

std::string output_dir(const Options &o) {
    if (!o.out_dir.empty()) return o.out_dir;
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return ".";
    std::string path(exe, static_cast<size_t>(len));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// One block per driver and variant (gnuplot's "index"), sorted by N.
void write_data(const std::string &path, const std::vector<std::pair<std::string, std::string>> &series) {
    std::ofstream out(path);
    out << "# N  frame_ms  render_ms  sim_ms  sim_fps  render_fps   (median of the runs at each point)\n";
    for (const auto &[driver, variant] : series) {
        std::vector<Point> mine;
        for (const auto &p : points) {
            if (p.driver == driver && p.variant == variant) mine.push_back(p);
        }
        std::sort(mine.begin(), mine.end(), [](const Point &a, const Point &b) { return a.n < b.n; });
        out << "# " << driver << ' ' << variant << '\n';
        int last = -1;
        for (const auto &p : mine) {
            if (p.n == last) continue;  // a point measured twice: the first figure
            last = p.n;
            out << p.n << ' ' << p.s.frame_ms << ' ' << p.s.render_ms << ' ' << p.s.sim_ms << ' ' << p.s.sim_fps << ' '
                << p.s.render_fps << '\n';
        }
        out << "\n\n";
    }
}

// Frame time against N, one panel per driver, one line per variant; false
// when gnuplot is not installed or failed.
bool draw_chart(const std::string &dir, const std::vector<std::string> &drivers,
                const std::vector<std::pair<std::string, std::string>> &series) {
    if (system("command -v gnuplot > /dev/null 2>&1") != 0) return false;
    const std::string script = dir + "/throughput.gp";
    std::ofstream g(script);
    g << "set terminal pngcairo size " << 640 * drivers.size() << ",520 font 'DejaVu Sans,10'\n";
    g << "set output '" << dir << "/throughput.png'\n";
    g << "set multiplot layout 1," << drivers.size() << "\n";
    g << "set logscale x 2\nset logscale y 2\nset grid\nset key top left\n";
    g << "set xlabel 'N (sprites; static_world: static tiles under 500 moving)'\n";
    g << "set ylabel 'median frame time, ms (slower thread)'\n";
    g << "set termoption noenhanced\nset yrange [0.25:64]\nset xrange [*:*]\n";
    for (const auto &driver : drivers) {
        g << "set title '" << driver << " driver'\n";
        g << "plot 16.67 with lines dashtype 2 lc rgb '#888888' title '60 fps'";
        for (size_t i = 0; i < series.size(); ++i) {
            if (series[i].first != driver) continue;
            g << ", '" << dir << "/throughput.dat' index " << i << " using 1:2 with linespoints pt 7 ps 0.6 title '"
              << series[i].second << "'";
        }
        g << "\n";
    }
    g << "unset multiplot\n";
    g.close();
    const std::string cmd = "gnuplot '" + script + "'";
    return system(cmd.c_str()) == 0;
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
        if (std::string(argv[i]) == "--count") {
            const FrameCount f = count_frames(argv[i + 1], argv[i + 2], atoi(argv[i + 3]));
            std::printf("%d frames in %d s, %d..%d a second: %s\n", f.total, kSecondsCounted, f.least, f.most,
                        f.ok ? "none lost" : "LOST");
            return 0;
        }
    }
    std::printf("%-10s %-12s %10s %8s %12s %12s   %s\n", "driver", "variant", "max N@60", "ratio", "ms @1000", "ms @8000",
                "frames over 10 s below max N (N: total, least..most a second)");
    std::vector<std::pair<std::string, std::string>> series;
    std::vector<std::string> notes;
    for (const auto &driver : o.drivers) {
        int baseline_n = 0;
        for (const auto &variant : o.variants) {
            series.emplace_back(driver, variant);
            const int n = largest_n(o, variant, driver);
            if (variant == "baseline") baseline_n = n;
            const Sample s1 = measure_point(o, variant, driver, 1000);
            const Sample s8 = measure_point(o, variant, driver, 8000);
            std::string frames = "-";
            if (variant != "baseline" && n > 0) {
                frames.clear();
                const std::vector<int> at = o.quick ? std::vector<int>{n / 2, n * 9 / 10}
                                                    : std::vector<int>{n / 4, n / 2, n * 9 / 10};
                for (int m : at) {
                    const FrameCount f = count_frames(variant, driver, m);
                    char cell[96];
                    snprintf(cell, sizeof cell, "%s%d: %d, %d..%d%s", frames.empty() ? "" : ", ", m, f.total, f.least,
                             f.most, f.ok ? "" : " LOST");
                    frames += cell;
                }
            }
            std::printf("%-10s %-12s %10d %8.2f %12.2f %12.2f   %s\n", driver.c_str(), variant.c_str(), n,
                        baseline_n ? double(n) / double(baseline_n) : 0.0, s1.frame_ms, s8.frame_ms, frames.c_str());
            std::fflush(stdout);
            if (variant == "static_world") {
                const Sample w = measure_point(o, variant, driver, kWorldTarget);
                char line[200];
                snprintf(line, sizeof line,
                         "%s: %d static tiles + %d moving: sim %.1f fps, render %.1f fps, frame %.2f ms (%s)", driver.c_str(),
                         kWorldTarget, kMovingOverWorld, w.sim_fps, w.render_fps, w.frame_ms,
                         holds(w) ? "holds 60" : "does not hold 60");
                notes.emplace_back(line);
            }
        }
    }
    for (const auto &line : notes) std::printf("%s\n", line.c_str());
    const std::string dir = output_dir(o);
    write_data(dir + "/throughput.dat", series);
    if (draw_chart(dir, o.drivers, series)) {
        std::printf("chart: %s/throughput.png (data: %s/throughput.dat)\n", dir.c_str(), dir.c_str());
    } else {
        std::printf("no chart: gnuplot is not installed (tools/install-deps.sh) or failed; data: %s/throughput.dat\n",
                    dir.c_str());
    }
    return 0;
}

// The canvas sizes reach the simulation thread only inside event batches.
// Here the real engine's two threads run a game while the render thread
// resizes its window a few hundred times and mouse motion arrives between
// the resizes. Every size tuple the runtime was given, and every pointer
// position converted for the game, must come from one snapshot the render
// thread published whole: a tuple mixing two snapshots, or a position
// converted with the sizes of another batch, fails here. Under
// ThreadSanitizer (CI runs every *Stress suite there) a simulation thread
// that reads the render thread's own fields is reported even when no torn
// tuple happens to show.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/engine.h"
#include "host/sim_tick.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"
#include "util/convert.h"

namespace {

constexpr int kResizes = 300;

// hd, so the sizes follow the window; allscreen, so the letterbox is part of
// what the runtime is told.
const char *kMetadata = "devid=t\ndevtitle=T\ngameid=sizes\ngametitle=Sizes\nversion=1\nhd=true\nallscreen=true\n";

// The game writes a line when the sizes it reads differ from the last tick's
// ("s" and the fourteen values) and one per mouse motion the engine handed
// the runtime ("p", the event's relative x, which the test sets to the
// motion's number, and the converted position).
const char *kGame = R"RUBY(
$pointer = []
module PointerTap
  def mouse_move_relative x, y, xrel, yrel, from = nil
    $pointer << "p #{xrel} #{x} #{y}"
    super
  end
end
VEX::Runtime.prepend PointerTap

def tick args
  g = args.grid
  sizes = [g.allscreen_left, g.allscreen_right, g.allscreen_top, g.allscreen_bottom, g.allscreen_width,
           g.allscreen_height, g.allscreen_offset_x, g.allscreen_offset_y, g.native_width, g.native_height,
           g.native_scale, g.native_scale_enum, g.window_width, g.window_height].join(' ')
  lines = $pointer
  $pointer = []
  lines << "s #{sizes}" if sizes != $last_sizes
  $last_sizes = sizes
  m = args.inputs.mouse
  args.outputs.sprites << { x: m.x, y: m.y, w: 64, h: 64, path: 'sprites/quad.png', angle: args.state.tick_count }
  args.outputs.labels << { x: 20, y: 700, text: "#{g.native_width}x#{g.native_height} #{g.native_scale}" }
  File.open(REPORT, 'a') { |f| f.write(lines.join("\n") + "\n") } unless lines.empty?
end
)RUBY";

// What the runtime is told of a snapshot with hd and allscreen on and the
// grid's origin at the bottom left, in the order device_and_render_sizes takes it.
std::vector<double> told(const CanvasSizes &z) {
    const float s = z.scale > 0.0f ? z.scale : 1.0f;
    const int o = mlk_f2i(static_cast<float>(z.letterbox_x) / s);
    const int q = mlk_f2i(static_cast<float>(z.letterbox_y) / s);
    return {static_cast<double>(-o), static_cast<double>(o + 1280), static_cast<double>(q + 720),
            static_cast<double>(-q), static_cast<double>(mlk_f2i(static_cast<float>(z.logical_w) / s)),
            static_cast<double>(mlk_f2i(static_cast<float>(z.logical_h) / s)), static_cast<double>(o),
            static_cast<double>(q), static_cast<double>(z.output_w), static_cast<double>(z.output_h),
            static_cast<double>(z.scale), static_cast<double>(z.texture_scale), static_cast<double>(z.window_w),
            static_cast<double>(z.window_h)};
}

bool same_tuple(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Ruby prints the scale with 15 significant digits.
        if (std::fabs(a[i] - b[i]) > 1e-9 * (1.0 + std::fabs(b[i]))) return false;
    }
    return true;
}

std::string describe(const std::vector<double> &t) {
    std::ostringstream out;
    for (double v : t) out << v << ' ';
    return out.str();
}

// Window sizes that never repeat a width or a height, so a tuple whose width
// and height come from two snapshots matches none, in an order that jumps
// between scale steps.
void window_size(int round, int *w, int *h) {
    const int j = (round * 131) % kResizes;
    *w = 320 + 4 * j;
    *h = 180 + 2 * ((j * 37) % kResizes);
}

SDL_Event motion(uint32_t window_id, int number, int w, int h) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id;
    e.motion.x = (number * 97) % w;
    e.motion.y = (number * 61) % h;
    e.motion.xrel = number;
    return e;
}

// The child's side: resizes, motion, and a record of every snapshot the
// render thread published (read after each render iteration, when the batch
// it queued carries exactly these sizes) and of where each motion must land.
int resize_while_running(mlk_test::EngineChild &c, const std::string &published_path) {
    if (!c.frames_until("s ")) return 2;
    FILE *out = fopen(published_path.c_str(), "w");
    if (!out) return 3;
    auto record = [out] {
        const CanvasSizes &z = render_context->sizes;
        fprintf(out, "s %u %d %d %d %d %d %d %d %d %.9g %d\n", z.generation, z.window_w, z.window_h, z.output_w,
                z.output_h, z.logical_w, z.logical_h, z.letterbox_x, z.letterbox_y, static_cast<double>(z.scale),
                z.texture_scale);
    };
    record();
    int number = 0;
    for (int round = 0; round < kResizes; ++round) {
        int w = 0, h = 0;
        window_size(round, &w, &h);
        // One motion queued before the resize and one after it, both polled in
        // the next iteration: both travel in its batch and are converted with
        // the sizes it carries. SDL rescales the second on its way into the
        // queue with whatever size is in force by then.
        const int before = ++number;
        SDL_Event e = motion(render_context->window_id, before, w, h);
        c.push(e);
        SDL_SetWindowSize(render_context->window, w, h);
        const int after = ++number;
        e = motion(render_context->window_id, after, w, h);
        c.push(e);
        const uint32_t generation = render_context->sizes.generation;
        c.frame();
        if (render_context->sizes.generation == generation) {
            fclose(out);
            return 4;  // the resize was not seen: the test would prove nothing
        }
        record();
        for (int n : {before, after}) {
            const SDL_Event m = motion(render_context->window_id, n, w, h);
            int x = 0, y = 0;
            simulation_window_to_canvas(&render_context->sizes, static_cast<float>(m.motion.x),
                                        static_cast<float>(m.motion.y), &x, &y);
            fprintf(out, "p %d %d %d\n", n, x, y);
        }
    }
    fclose(out);
    // Let the game take the last batch.
    return c.frames_until("p " + std::to_string(number) + " ", 600) ? 0 : 5;
}

TEST(SizesStress, TheGameSeesOnlyWholePublishedSizesWhileTheWindowIsResized) {
    mlk_test::TempDir game;
    const std::string report = game / "report.txt";
    const std::string published = game / "published.txt";
    game.write("metadata/game_metadata.txt", kMetadata);
    game.write("app/main.rb", "REPORT = '" + report + "'\n" + kGame);
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    mlk_test::write_test_sprites(game);

    mlk_test::EngineChildRun run;
    run.game_dir = game.path();
    run.script = [&published](mlk_test::EngineChild &c) { return resize_while_running(c, published); };
    const int status = mlk_test::run_engine_child(run, report);
    ASSERT_EQ(status, 0) << "2: the game never ran, 4: a resize changed no sizes, 5: the last motion never reached "
                            "the game; report:\n"
                         << mlk_test::read_file(report) << "engine output:\n"
                         << (game.exists("report.txt.out") ? game.read("report.txt.out") : "");

    std::vector<std::vector<double>> snapshots;
    std::map<int, std::pair<int, int>> expected_pointer;
    std::istringstream pub(mlk_test::read_file(published));
    for (std::string line; std::getline(pub, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "s") {
            CanvasSizes z{};
            in >> z.generation >> z.window_w >> z.window_h >> z.output_w >> z.output_h >> z.logical_w >> z.logical_h >>
                z.letterbox_x >> z.letterbox_y >> z.scale >> z.texture_scale;
            snapshots.push_back(told(z));
        } else if (kind == "p") {
            int n = 0, x = 0, y = 0;
            in >> n >> x >> y;
            expected_pointer[n] = {x, y};
        }
    }
    ASSERT_EQ(snapshots.size(), static_cast<size_t>(kResizes + 1));

    std::set<std::string> seen;
    int pointers = 0;
    std::istringstream rep(mlk_test::read_file(report));
    for (std::string line; std::getline(rep, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "s") {
            std::vector<double> tuple;
            for (double v; in >> v;) tuple.push_back(v);
            bool found = false;
            for (const std::vector<double> &s : snapshots) found = found || same_tuple(tuple, s);
            EXPECT_TRUE(found) << "the game was told sizes no snapshot had: " << describe(tuple);
            seen.insert(describe(tuple));
        } else if (kind == "p") {
            int n = 0, x = 0, y = 0;
            in >> n >> x >> y;
            const auto it = expected_pointer.find(n);
            ASSERT_NE(it, expected_pointer.end()) << line;
            EXPECT_EQ(std::make_pair(x, y), it->second) << "motion " << n << " converted with other sizes than its batch's";
            ++pointers;
        }
    }
    // The game ticks about once per resize, so it must have been told many of them.
    EXPECT_GE(seen.size(), 20u);
    EXPECT_EQ(pointers, 2 * kResizes);
}

}  // namespace

// The whole frame, end to end, in a child process running the real start-up
// and render loop: the game's tick fills its outputs, the simulation thread
// packs them, the render thread draws them; a key press pushed as an SDL
// event changes what is drawn in the next frames.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/engine.h"
#include "host/pacing.h"
#include "render/draw.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

// Black background with four fixed shapes plus a box at x 900. The box is yellow until the first
// frame where key_down.a is set. Because `||=` keeps state.pressed true once set, the box stays
// blue from then on.
const char *kGame = R"RUBY(
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.solids << { x: 100, y: 100, w: 100, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, path: 'sprites/quad.png' }
  args.outputs.lines << { x: 0, y: 20, x2: 1280, y2: 20, r: 0, g: 255, b: 0 }
  args.outputs.labels << { x: 640, y: 600, text: "HELLO", size_px: 80, r: 255, g: 255, b: 255, alignment_enum: 1 }
  args.state.pressed ||= args.inputs.keyboard.key_down.a
  color = args.state.pressed ? { r: 0, g: 0, b: 255 } : { r: 255, g: 255, b: 0 }
  args.outputs.solids << { x: 900, y: 100, w: 100, h: 100 }.merge(color)
end
)RUBY";

// The window's pixel at a canvas point (y up), as RGB.
struct Rgb {
    // Channel values as read back from the window.
    int r, g, b;
};

// Maps the 1280×720, y-up canvas onto window pixels with y flipped. On a 1280×720 window, canvas
// (150, 150) reads pixel (150, 570). Integer division rounds toward zero.
Rgb canvas_pixel(const mlk_test::Image &img, int x, int y) {
    const int px = x * img.width / 1280;
    const int py = (720 - y) * img.height / 720;
    return Rgb{img.at(px, py, 0), img.at(px, py, 1), img.at(px, py, 2)};
}

// Each channel may differ by up to 39, which absorbs scaling and blending.
bool same(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

// Renders frames (draw_render, read back, present) until `ok` holds or time runs out.
template <typename Check>
bool frames_until(Check ok, Uint32 ms, std::string *why) {
    // Uses the global render_context, so engine_startup and render_loop_begin must have run first.
    // The image is read before SDL_RenderPresent. Each call to `ok` overwrites *why, so it ends up
    // describing the last frame checked.
    const Uint32 end = SDL_GetTicks() + ms;
    while (SDL_GetTicks() < end) {
        draw_render(render_context);
        mlk_test::Image img = mlk_test::read_window(render_context->renderer);
        SDL_RenderPresent(render_context->renderer);
        render_context->frame_counter += 1;
        if (ok(img, why)) {
            return true;
        }
        SDL_Delay(5);
    }
    return false;
}

// Runs in the child: start-up, frames, checks. Returns the exit status.
int run_game(const std::string &game_dir, const std::string &report_path) {
    // argv is null-terminated, with argc 2 covering the name and the game directory.
    std::string exe = "marrowlark";
    std::vector<char *> argv{exe.data(), const_cast<char *>(game_dir.c_str()), nullptr};
    engine_startup(2, argv.data());
    render_loop_begin();
    std::string why;
    auto drawn = [](const mlk_test::Image &img, std::string *w) {
        // Each sample point sits inside a shape from kGame: the red solid spans 100–200, the
        // sprite spans 300–400 (its top-left quad is expected red), the green line is at y 20, and
        // the key box spans 900–1000.
        const Rgb red = canvas_pixel(img, 150, 150);
        const Rgb quad_top_left = canvas_pixel(img, 325, 175);
        const Rgb line = canvas_pixel(img, 640, 20);
        const Rgb box = canvas_pixel(img, 950, 150);
        *w = "red " + std::to_string(red.r) + "," + std::to_string(red.g) + "," + std::to_string(red.b) + " quad " +
             std::to_string(quad_top_left.r) + " line " + std::to_string(line.g) + " box " + std::to_string(box.r) + "," +
             std::to_string(box.b);
        bool label = false;
        // Any near-white pixel on this 2-pixel grid (x 560–718, y 540–598) counts as the label
        // being drawn.
        for (int x = 560; x < 720 && !label; x += 2) {
            for (int y = 540; y < 600 && !label; y += 2) {
                const Rgb p = canvas_pixel(img, x, y);
                label = p.r > 200 && p.g > 200 && p.b > 200;
            }
        }
        if (!label) *w += " no label";
        return label && same(red, {255, 0, 0}) && same(quad_top_left, {255, 0, 0}) && same(line, {0, 255, 0}) &&
               same(box, {255, 255, 0});
    };
    int status = 0;
    // Status 2 means the shapes never all showed within 15 s, and 3 means the box never turned
    // blue within 5 s of the key. The parent's message decodes both codes.
    if (!frames_until(drawn, 15000, &why)) {
        status = 2;
    } else {
        // A zeroed SDL key-down event for A, with both keycode and scancode set, is pushed onto
        // SDL's queue for the engine to read.
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_a;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&e);
        auto pressed = [](const mlk_test::Image &img, std::string *w) {
            const Rgb box = canvas_pixel(img, 950, 150);
            *w = "box " + std::to_string(box.r) + "," + std::to_string(box.g) + "," + std::to_string(box.b);
            return same(box, {0, 0, 255});
        };
        if (!frames_until(pressed, 5000, &why)) {
            status = 3;
        }
    }
    // The parent has only the exit status, so the last frame's description goes through this file.
    // stdout is flushed because _exit skips stdio's buffers.
    mlk_test::write_file(report_path, why);
    fflush(stdout);
    // Exiting here keeps the child from returning into the test framework's code in the parent's
    // copy of the test.
    _exit(status);
}

TEST(Frame, WhatTheTickOutputsIsDrawnAndAKeyChangesIt) {
    mlk_test::TempDir game;
    game.write("app/main.rb", kGame);
    game.write("metadata/game_metadata.txt", "devid=t\ndevtitle=T\ngameid=frame\ngametitle=Frame\nversion=1\n");
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    mlk_test::write_test_sprites(game);
    const std::string report = game / "report.txt";
    // The engine runs in a forked child so its start-up and any crash stay out of the test
    // process. Only the child switches SDL to the dummy video driver.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        run_game(game.path(), report);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal fails here before its status is read.
    ASSERT_TRUE(WIFEXITED(status)) << "the engine died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the frame was never drawn, 3: the key changed nothing; last frame: "
                                      << mlk_test::read_file(report);
}

}  // namespace

// What the real engine puts on the screen for two features that only show in
// pixels: a sprite drawn from its "@200" file once the output is twice the
// canvas (high-definition rendering), and the compact TICK form's 160x90 scene
// scaled up eight times, in scene and in pixel mode. The pictures are kept in
// the test's game folder (MLK_KEEP_PICTURES=dir copies them there).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "host/engine.h"
#include "render/draw.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb pixel(const mlk_test::Image &img, int x, int y) { return Rgb{img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2)}; }

std::string text(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

mlk_test::Image filled(int w, int h, Rgb c) {
    mlk_test::Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = static_cast<uint8_t>(c.r);
        img.rgba[i + 1] = static_cast<uint8_t>(c.g);
        img.rgba[i + 2] = static_cast<uint8_t>(c.b);
        img.rgba[i + 3] = 255;
    }
    return img;
}

void keep(const std::string &from, const std::string &name) {
    const char *dir = std::getenv("MLK_KEEP_PICTURES");
    if (dir && *dir) {
        mlk_test::make_dirs(dir);
        mlk_test::copy_file(from, std::string(dir) + "/" + name);
    }
}

// Resizes the window, then renders until the sizes have followed and the
// game has ticked a few more times; the picture of one more frame.
mlk_test::Image picture_at(mlk_test::EngineChild &c, int w, int h) {
    SDL_SetWindowSize(render_context->window, w, h);
    for (int i = 0; i < 3000 && (render_context->sizes.output_w != w || render_context->sizes.output_h != h); ++i) {
        c.frame();
    }
    c.frames_for_lines(3);
    c.frame();
    draw_render(render_context);
    mlk_test::Image img = mlk_test::read_window(render_context->renderer);
    SDL_RenderPresent(render_context->renderer);
    return img;
}

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=pictures\ngametitle=Pictures\nversion=1\n";

TEST(Pictures, AnHdSpriteIsDrawnFromItsAt200FileAtTwiceTheCanvas) {
    mlk_test::TempDir game;
    game.write("metadata/game_metadata.txt", std::string(kMetadata) + "hd=true\n");
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    mlk_test::make_dirs(game / "sprites");
    ASSERT_TRUE(mlk_test::write_png(game / "sprites/hero.png", filled(64, 64, {255, 0, 0})));
    ASSERT_TRUE(mlk_test::write_png(game / "sprites/hero@200.png", filled(128, 128, {0, 0, 255})));
    ASSERT_TRUE(mlk_test::write_png(game / "sprites/plain.png", filled(64, 64, {0, 255, 0})));
    game.write("app/main.rb", "DIR = '" + game.path() + "'\n" + R"RUBY(
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: 'sprites/hero.png' }
  args.outputs.sprites << { x: 400, y: 100, w: 200, h: 200, path: 'sprites/plain.png' }
  File.open(DIR + '/report.txt', 'a') { |f| f.write "t=#{args.state.tick_count}\n" }
end
)RUBY");
    const std::string report = game / "report.txt";
    mlk_test::EngineChildRun run;
    run.game_dir = game.path();
    run.script = [&](mlk_test::EngineChild &c) {
        if (!c.frames_until("t=2\n")) return 2;
        const mlk_test::Image one = picture_at(c, 1280, 720);
        if (render_context->sizes.texture_scale != 100) return 3;
        if (!mlk_test::write_png(game / "hd_1x.png", one)) return 4;
        const mlk_test::Image two = picture_at(c, 2560, 1440);
        if (render_context->sizes.texture_scale != 200) return 5;
        if (!mlk_test::write_png(game / "hd_2x.png", two)) return 6;
        return 0;
    };
    ASSERT_EQ(mlk_test::run_engine_child(run, report), 0)
        << (game.exists("report.txt.out") ? game.read("report.txt.out") : "");
    keep(game / "hd_1x.png", "hd_1x.png");
    keep(game / "hd_2x.png", "hd_2x.png");

    struct Seen {
        const char *picture;
        int scale;
        Rgb hero;
        Rgb plain;
    };
    const Seen table[] = {
        {"hd_1x.png", 1, {255, 0, 0}, {0, 255, 0}},  // 100 %: the file named in the game
        {"hd_2x.png", 2, {0, 0, 255}, {0, 255, 0}},  // 200 %: its "@200" file; a sprite without one stays
    };
    for (const Seen &s : table) {
        const mlk_test::Image img = mlk_test::read_png(game / s.picture);
        ASSERT_EQ(img.width, 1280 * s.scale) << s.picture;
        ASSERT_EQ(img.height, 720 * s.scale) << s.picture;
        // Canvas points (y up) to output pixels, inside each sprite and beside it.
        auto at = [&](int x, int y) { return pixel(img, x * s.scale, (720 - y) * s.scale - 1); };
        for (int x : {110, 200, 290}) {
            for (int y : {110, 200, 290}) {
                EXPECT_EQ(text(at(x, y)), text(s.hero)) << s.picture << " hero at " << x << "," << y;
                EXPECT_EQ(text(at(x + 300, y)), text(s.plain)) << s.picture << " plain at " << x + 300 << "," << y;
            }
        }
        EXPECT_EQ(text(at(350, 200)), "0,0,0") << s.picture;
        EXPECT_EQ(text(at(90, 200)), "0,0,0") << s.picture;
    }
}

TEST(Pictures, TickModeSceneAndPixelMode) {
    mlk_test::TempDir game;
    game.write("metadata/game_metadata.txt", kMetadata);
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    game.write("app/main.rb", "DIR = '" + game.path() + "'\n" + R"RUBY(
TICK do |args|
  bg! 0, 0, 0
  sld! 10, 20
  if File.exist?(DIR + '/pixels.txt')
    pixels!
    color 8
  end
  File.open(DIR + '/report.txt', 'a') { |f| f.write "t=#{tc} #{args.state.tweetcart_state[:render_method]}\n" }
end
)RUBY");
    const std::string report = game / "report.txt";
    mlk_test::EngineChildRun run;
    run.game_dir = game.path();
    run.script = [&](mlk_test::EngineChild &c) {
        // Past the sixty frames of the logo the first load shows bottom left.
        if (!c.frames_until("t=70 ")) return 2;
        if (!mlk_test::write_png(game / "tick_scene.png", picture_at(c, 1280, 720))) return 3;
        mlk_test::write_file(game / "pixels.txt", "");
        if (!c.frames_until("pixels\n")) return 4;
        if (!mlk_test::write_png(game / "tick_pixels.png", picture_at(c, 1280, 720))) return 5;
        return 0;
    };
    ASSERT_EQ(mlk_test::run_engine_child(run, report), 0)
        << (game.exists("report.txt.out") ? game.read("report.txt.out") : "");
    keep(game / "tick_scene.png", "tick_scene.png");
    keep(game / "tick_pixels.png", "tick_pixels.png");

    // sld! 10, 20: scene pixel (10, 20), y up, is screen columns 80..87 and
    // rows 720 - 8 * 21 .. 720 - 8 * 20 - 1 (552..559), white; all else black.
    const mlk_test::Image scene = mlk_test::read_png(game / "tick_scene.png");
    ASSERT_EQ(scene.width, 1280);
    ASSERT_EQ(scene.height, 720);
    int lit = 0;
    int misplaced = 0;
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const Rgb c = pixel(scene, x, y);
            const bool inside = x >= 80 && x < 88 && y >= 552 && y < 560;
            if (inside && c == Rgb{255, 255, 255}) ++lit;
            if (!inside && !(c == Rgb{0, 0, 0})) ++misplaced;
        }
    }
    EXPECT_EQ(lit, 64) << "the 8x8 block of the solid";
    EXPECT_EQ(misplaced, 0) << "nothing else is drawn";

    // pixels! and color 8: the whole screen in the palette's colour 8.
    const mlk_test::Image pixels = mlk_test::read_png(game / "tick_pixels.png");
    ASSERT_EQ(pixels.width, 1280);
    int other = 0;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            if (!(pixel(pixels, x, y) == Rgb{251, 242, 54})) ++other;
        }
    }
    EXPECT_EQ(other, 0) << "first pixel " << text(pixel(pixels, 0, 0));
}

}  // namespace

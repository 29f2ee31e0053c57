// FFI::Misc#calcstringbox and #calcspritebox: measured on the simulation side
// with fonts and sizes of its own, beside a renderer that draws meanwhile.
#include <gtest/gtest.h>

#include <SDL.h>
#include <physfs.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/metadata.h"
#include "render/draw.h"
#include "render/draw_backend.h"
#include "render/font_atlas.h"
#include "render/measure.h"
#include "render/render_context.h"
#include "stream/queue.h"
#include "stream/scene_text.h"
#include "stream/threadstream.h"
#include "tests/bindings/bindings_fixture.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace mlk_test {
namespace {

// A game folder with the default font and the test sprites, mounted.
class MeasureTest : public RubyTest {
protected:
    void SetUp() override {
        copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
        write_test_sprites(game_);
        game_.write("notes.txt", "not an image");
        vfs_.emplace(std::vector<std::string>{game_.path()}, game_.path());
        RubyTest::SetUp();
        run("$m = FFI::Misc.new");
    }
    void TearDown() override {
        RubyTest::TearDown();
        measure_sprite_reset();
        measure_text_reset();
        vfs_.reset();
    }

    TempDir game_;
    std::optional<VfsScope> vfs_;
    LogScope log_;
};

TEST_F(MeasureTest, TextIsMeasuredAtTheSizeItsEnumNames) {
    struct Case {
        const char *source;
        const char *text;
        float size;
    };
    const Case cases[] = {
        {"$m.calcstringbox('Hello World', 0, 'font.ttf')", "Hello World", 22.0f},
        {"$m.calcstringbox('Hello World', 1, 'font.ttf')", "Hello World", 24.0f},
        {"$m.calcstringbox('Hello World', -2, 'font.ttf')", "Hello World", 18.0f},
        {"$m.calcstringbox('Hello World', 2.5, 'font.ttf')", "Hello World", 27.0f},
        {"$m.calcstringbox('AVAWAY', 3, 'font.ttf')", "AVAWAY", 28.0f},
        // A font that cannot be loaded is answered by the default font.
        {"$m.calcstringbox('Hello World', 0, 'fonts/missing.ttf')", "Hello World", 22.0f},
        {"$m.calcstringbox('Hello World', 0, 'notes.txt')", "Hello World", 22.0f},
        // Measured up to the first zero byte, as drawn.
        {"$m.calcstringbox(\"Hello\\0World\", 0, 'font.ttf')", "Hello", 22.0f},
        {"$m.calcstringbox('', 0, 'font.ttf')", "", 22.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // What an atlas of an independent load of the font measures.
        FontAtlas *atlas = fontatlas_new(nullptr, "font.ttf");
        ASSERT_NE(atlas, nullptr);
        float w = 0.0f, h = 0.0f;
        fontatlas_calcstringrect_uncached(atlas, c.text, &w, &h, c.size);
        fontatlas_delete(atlas);
        EXPECT_EQ(run(c.source + std::string(".map { |v| (v * 100).round }")),
                  "[" + std::to_string(std::lround(static_cast<double>(w) * 100)) + ", " +
                      std::to_string(std::lround(static_cast<double>(h) * 100)) + "]");
        EXPECT_EQ(run(c.source + std::string(".map(&:class)")), "[Float, Float]");
    }
    // Sizes past what a float holds measure as nothing.
    for (const char *size : {"1e300", "-1e300", "Float::NAN", "-11"}) {
        EXPECT_EQ(run(std::string("$m.calcstringbox('Hello', ") + size + ", 'font.ttf')"), "[0.0, 0.0]") << size;
    }
    EXPECT_EQ(run("$m.calcstringbox('x', nil, 'font.ttf')"), "raised TypeError: can't convert nil into Float");
}

TEST_F(MeasureTest, WithoutAnyFontTheBoxIsEmpty) {
    PHYSFS_unmount(game_.path().c_str());
    measure_text_reset();
    EXPECT_EQ(run("$m.calcstringbox('Hello', 0, 'font.ttf')"), "[0.0, 0.0]");
}

TEST_F(MeasureTest, SpriteSizesFromTheRendererOrTheFileHeader) {
    struct Step {
        void (*act)();
        const char *source;
        const char *box;
    };
    const Step steps[] = {
        {nullptr, "$m.calcspritebox('sprites/quad.png')", "[64, 64]"},
        {nullptr, "$m.calcspritebox('sprites/half.png')", "[32, 32]"},
        {nullptr, "$m.calcspritebox('sprites/missing.png')", "nil"},
        {nullptr, "$m.calcspritebox('notes.txt')", "nil"},
        {nullptr, "$m.calcspritebox('target')", "nil"},
        {[] { measure_sprite_register("target", 300, 200); }, "$m.calcspritebox('target')", "[300, 200]"},
        // What the renderer holds under a name wins over the file of that name.
        {[] { measure_sprite_register("sprites/quad.png", 10, 20); }, "$m.calcspritebox('sprites/quad.png')", "[10, 20]"},
        {[] { measure_sprite_forget("sprites/quad.png"); }, "$m.calcspritebox('sprites/quad.png')", "[64, 64]"},
        {[] { measure_sprite_register("target", 0, 0); }, "$m.calcspritebox('target')", "nil"},
        {[] { measure_sprite_register("target", 5, 6); }, "$m.calcspritebox('target')", "[5, 6]"},
        {[] { measure_sprite_reset(); }, "$m.calcspritebox('target')", "nil"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.source);
        if (s.act) {
            s.act();
        }
        EXPECT_EQ(run(s.source), s.box);
    }
}

// How the render side scales the canvas: hd draws at the output's size,
// otherwise SDL's logical size scales the canvas to the window.
struct RenderSideOptions {
    int hd = 0;
    int window_w = 0;  // resize the window after creation (0: keep)
    int window_h = 0;
};

// The render side of a running engine on this (main) thread.
class RenderSide {
public:
    explicit RenderSide(const std::string &game_dir, const RenderSideOptions &options = {}) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            ADD_FAILURE() << SDL_GetError();
            return;
        }
        threadstream_init();
        cvar_renderer_fullscreen = 0;
        cvar_renderer_borderless = 0;
        cvar_renderer_start_headless = 1;
        cvar_renderer_vsync = 0;
        cvar_renderer_background_sleep = 0;
        cvar_game_metadata_hd = options.hd;
        ctx_ = render_context_new();
        if (!ctx_) {
            ADD_FAILURE() << "render_context_new: " << SDL_GetError();
            return;
        }
        draw_init(ctx_, game_dir.c_str());
        if (options.window_w > 0) {
            SDL_SetWindowSize(ctx_->window, options.window_w, options.window_h);
            render_context_update_sizes(ctx_);
        }
    }
    ~RenderSide() {
        render_context_delete(ctx_);
        cvar_game_metadata_hd = 0;
        threadstream_quit();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    RenderSide(const RenderSide &) = delete;
    RenderSide &operator=(const RenderSide &) = delete;

    RenderContext *ctx() const { return ctx_; }

    void draw(const std::string &scene) {
        Threadstream *s = threadstream_allocate();
        char *error = nullptr;
        if (!scene_text_assemble(scene.c_str(), s, &error)) {
            ADD_FAILURE() << "scene: " << (error ? error : "?");
        }
        SDL_free(error);
        threadstreamqueue_putitem(ctx_->scene_queue, s);
        draw_render(ctx_);
        ctx_->frame_counter += 1;
    }

    // Fonts the render side has looked up and glyphs it has cached.
    int touched_fonts_and_glyphs() const {
        int n = 0;
        auto count = [&n](const FontAtlas *atlas) {
            for (int b = 0; atlas && b < GLYPHCACHE_BUCKETS; ++b) {
                for (const GlyphEntry *e = atlas->cache->buckets[b]; e; e = e->next) {
                    ++n;
                }
            }
        };
        count(ctx_->default_font);
        for (uint32_t b = 0; b < ctx_->font_map.bucket_count; ++b) {
            for (const NameMapNode *e = ctx_->font_map.buckets[b]; e; e = e->next) {
                ++n;
                count(reinterpret_cast<const FontEntry *>(e)->atlas);
            }
        }
        return n;
    }

private:
    RenderContext *ctx_ = nullptr;
};

// Bytes as a \xNN escape, which scene texts and Ruby strings both read.
std::string escaped(const std::string &bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (std::isalnum(c) || c == ' ' || c == '|' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The destination x of every glyph the executor copies, with the red level
// that tells the labels of a scene apart.
struct CopyRecorder {
    std::vector<std::pair<int, float>> copies;
    DrawBackend backend{};
    CopyRecorder() {
        backend.userdata = this;
        backend.rect = [](void *, SDL_Renderer *, const SDL_FRect *, SDL_Color, SDL_BlendMode, int) {};
        backend.line = [](void *, SDL_Renderer *, int, int, int, int, SDL_Color, SDL_BlendMode) {};
        backend.copy = [](void *ud, SDL_Renderer *, SDL_Texture *, const SDL_Rect *, const SDL_FRect *dst, double,
                          const SDL_FPoint *, SDL_RendererFlip, SDL_Color c, SDL_BlendMode) {
            static_cast<CopyRecorder *>(ud)->copies.emplace_back(c.r, dst->x);
        };
        backend.clear = [](void *, SDL_Renderer *, SDL_Color) {};
    }
    // Where the last glyph of the label drawn with this red level went.
    std::optional<float> last_x(int red) const {
        std::optional<float> x;
        for (const auto &[r, at] : copies) {
            if (r == red) x = at;
        }
        return x;
    }
};

// calcstringbox gives the width a label is laid out and drawn with. The text
// is drawn followed by a marker glyph ("|"): the marker's pen start, less that
// of the marker drawn alone at the same place, is how far the text moved the
// pen, and the marker's bitmap offset cancels out. The same text right-aligned
// at the same place moves the marker back by the width alignment used.
TEST_F(MeasureTest, TheBoxIsTheWidthALabelIsDrawnWith) {
    const struct {
        const char *name;
        RenderSideOptions options;
    } setups[] = {
        // Canvas points to output pixels: 1, 0.8 (1024x576 on the dummy
        // driver's display), 0.5 (the hd scale), 1.5 (SDL's logical size).
        {"window_at_canvas_size", {0, 1280, 720}},
        {"window_fitted_to_the_display", {0, 0, 0}},
        {"hd_in_a_smaller_window", {1, 800, 600}},
        {"window_larger_than_the_canvas", {0, 1920, 1080}},
    };
    const char *const texts[] = {
        "AV",
        "AVAWAY To",                             // kerning pairs and a space
        "1234567890",
        "a  b c",                                // spaces
        "x\xe6\xbc\xa2y",                     // U+6F22: no glyph in the font
        "\xc3\x9c" "ber gr\xc3\xb6\xc3\x9f" "e",  // two-byte characters
        "\xe2\x82\xac" "9.99",                  // a three-byte character
        "ok\xc3" "done",                        // a lead byte without its continuation
    };
    const int size_enums[] = {-3, 0, 4, 9};
    // Positions are single-precision output pixels a thousand or so from the edge.
    constexpr double kTolerance = 0.002;

    auto box_width = [this](const std::string &text, int size_enum) {
        return std::stod(run("$m.calcstringbox(\"" + escaped(text) + "\", " + std::to_string(size_enum) + ", 'font.ttf')[0]"));
    };
    for (const auto &setup : setups) {
        SCOPED_TRACE(setup.name);
        RenderSide render(game_.path(), setup.options);
        ASSERT_NE(render.ctx(), nullptr);
        const FontAtlas *font = render.ctx()->default_font;
        ASSERT_EQ(stbtt_FindGlyphIndex(&font->info, 0x6F22), 0) << "the missing-glyph case needs a character the font lacks";
        CopyRecorder rec;
        render.ctx()->backend = &rec.backend;
        for (const char *text : texts) {
            // The marker must not kern with the text's last character.
            const char *cursor = text;
            uint32_t last = 0;
            for (uint32_t cp = utf8codepoint(&cursor); cp != 0; cp = utf8codepoint(&cursor)) last = cp;
            ASSERT_EQ(fontatlas_get_kerningadvance(font, last, '|', 1.0f), 0.0f) << text;
            for (const int size_enum : size_enums) {
                SCOPED_TRACE(testing::Message() << '"' << text << "\" at size_enum " << size_enum);
                const std::string marked = escaped(std::string(text) + "|");
                const std::string size = " size_enum=" + std::to_string(size_enum);
                rec.copies.clear();
                render.draw("set_grid origin_x=0 origin_y=720\npasses\npass r=0 g=0 b=0 a=255\n"
                            "label x=200 y=500 text=\"" + marked + "\" r=1" + size + "\n"
                            "label x=200 y=300 text=\"|\" r=2" + size + "\n"
                            "label x=200 y=100 text=\"" + marked + "\" r=3 alignment_enum=2" + size + "\n"
                            "end_pass\nend_passes\n");
                const auto after_text = rec.last_x(1);
                const auto alone = rec.last_x(2);
                const auto aligned = rec.last_x(3);
                ASSERT_TRUE(after_text && alone && aligned) << "every label draws its marker";
                float rsx = 0.0f;
                SDL_RenderGetScale(render.ctx()->renderer, &rsx, nullptr);
                const double to_output = static_cast<double>(rsx) * render.ctx()->sizes.scale;
                EXPECT_NEAR((*after_text - *alone) / to_output, box_width(text, size_enum), kTolerance) << "pen advance";
                EXPECT_NEAR((*after_text - *aligned) / to_output, box_width(std::string(text) + "|", size_enum), kTolerance)
                    << "alignment width";
            }
        }
    }
}

const char *const kLabelScene =
    "set_grid origin_x=0 origin_y=720\n"
    "passes\n"
    "pass r=0 g=0 b=0 a=255 target=\"rt\" width=120 height=80 transient=1 clear_before_render=1\n"
    "label x=10 y=40 text=\"Hello World\" size_enum=9\n"
    "end_pass\n"
    "pass r=30 g=30 b=30 a=255\n"
    "label x=100 y=600 text=\"Hello World\" alignment_enum=1\n"
    "label x=100 y=400 text=\"AVAWAY\" size_px=40 font=\"font.ttf\"\n"
    "sprite path=\"sprites/quad.png\" x=40 y=40 w=64 h=64\n"
    "sprite path=\"rt\" x=300 y=40 w=120 h=80\n"
    "end_pass\n"
    "end_passes\n";

// Run under ThreadSanitizer with the other stress tests.
class MeasureStress : public MeasureTest {};

TEST_F(MeasureStress, MeasuringBesideTheRendererTouchesNothingOfIt) {
    RenderSide render(game_.path());
    ASSERT_NE(render.ctx(), nullptr);

    // Measured before anything is drawn: the render side's font map and atlases stay empty.
    const std::string small = run("$m.calcstringbox('Hello World', 0, 'font.ttf')");
    const std::string large = run("$m.calcstringbox('Hello World', 9, 'font.ttf')");
    EXPECT_EQ(render.touched_fonts_and_glyphs(), 0);
    // 22 and 40 pixels: the box scales as the font size does, up to the
    // height's rounding to hundredths of a pixel.
    EXPECT_EQ(run("s = " + small + "; l = " + large +
                  "; [((l[0] / s[0]) / (40.0 / 22.0) - 1).abs < 0.005, ((l[1] / s[1]) / (40.0 / 22.0) - 1).abs < 0.005]"),
              "[true, true]");

    // The simulation side measures while the render side draws labels with the same font.
    constexpr int kFrames = 40;
    constexpr int kMeasures = 200;
    int mismatches = 0;
    std::thread simulation([&] {
        for (int i = 0; i < kMeasures; ++i) {
            const char *source = i % 2 ? "$m.calcstringbox('Hello World', 9, 'font.ttf')"
                                       : "$m.calcstringbox('Hello World', 0, 'font.ttf')";
            const std::string box = run(source);
            if (box != (i % 2 ? large : small)) {
                ++mismatches;
            }
            const std::string sprite = run("$m.calcspritebox('sprites/quad.png')");
            if (sprite != "[64, 64]") {
                ++mismatches;
            }
        }
    });
    for (int frame = 0; frame < kFrames; ++frame) {
        render.draw(kLabelScene);
    }
    simulation.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(render.touched_fonts_and_glyphs(), 0);

    // Sizes the render side registered are answered on this side: the render
    // target has its pixel size, the sprite its image size.
    const TextureEntry *target = lookup_texture_no_fallback(render.ctx(), "rt");
    ASSERT_NE(target, nullptr);
    EXPECT_GT(target->width, 0);
    EXPECT_EQ(run("$m.calcspritebox('rt')"),
              "[" + std::to_string(target->width) + ", " + std::to_string(target->height) + "]");
    EXPECT_EQ(run("$m.calcspritebox('sprites/quad.png')"), "[64, 64]");
}

}  // namespace
}  // namespace mlk_test

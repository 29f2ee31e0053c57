// The render context's size arithmetic and its resource maps.
#include <gtest/gtest.h>

#include <string>

#include "render/draw.h"
#include "render/font_atlas.h"
#include "render/render_context.h"
#include "render/resource_maps.h"
#include "render/sizes.h"
#include "stream/event_batch.h"
#include "stream/queue.h"
#include "tests/render/render_fixture.h"
#include "tests/support/alloc_failure.h"

using namespace mlk_test;

namespace {

// Canvas and display sizes go in; w and h are the expected window size.
struct WindowCase {
    const char *name;
    int canvas_w, canvas_h, display_w, display_h;
    int w, h;
};

class RequestedWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RequestedWindow, FitsTheDisplay) {
    const WindowCase &c = GetParam();
    int32_t w = 0, h = 0;
    render_requested_window_size(c.canvas_w, c.canvas_h, c.display_w, c.display_h, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
}

// The window keeps the canvas aspect and shrinks only as far as the display needs. On a 1600x600
// display, height limits it to 600, and 1280*600/720 = 1066.67 truncates to 1066. For portrait,
// 768/1280 = 0.6 gives 432x768. A 0x0 display leaves the canvas size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RequestedWindow,
    ::testing::Values(WindowCase{"full_hd", 1280, 720, 1920, 1080, 1280, 720},
                      WindowCase{"small_display", 1280, 720, 1024, 768, 1024, 576},
                      WindowCase{"equal_width", 1280, 720, 1280, 1024, 1280, 720},
                      WindowCase{"short_display", 1280, 720, 1600, 600, 1066, 600},
                      WindowCase{"portrait", 720, 1280, 1024, 768, 432, 768},
                      WindowCase{"unknown_display", 1280, 720, 0, 0, 1280, 720}),
    [](const auto &info) { return std::string(info.param.name); });

// hd, allscreen and max_scale (in hundredths) select the mode. Canvas, window and output sizes go
// in; scale, texture_scale and the letterbox offsets are expected.
struct SizeCase {
    const char *name;
    int hd, allscreen, max_scale;
    int canvas_w, canvas_h, window_w, window_h, output_w, output_h;
    float scale;
    int texture_scale, letterbox_x, letterbox_y;
};

class ComputedSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ComputedSizes, Match) {
    const SizeCase &c = GetParam();
    RenderSizeInput in{c.hd, c.allscreen, c.max_scale, c.canvas_w, c.canvas_h, c.window_w, c.window_h, c.output_w, c.output_h};
    CanvasSizes out{};
    // Returns 1 when it wrote sizes. Below 0.1 the fitted scale is kept as is: 100x50 gives
    // 50/720, 1280*50/720 = 88.9 wide, so (100-88.9)/2 leaves a letterbox of 5. In
    // tall_phone_density, 1280 at 1.5 is 1920 tall inside 2338, leaving 209.
    ASSERT_EQ(render_compute_sizes(&in, &out), 1);
    EXPECT_FLOAT_EQ(out.scale, c.scale);
    EXPECT_EQ(out.texture_scale, c.texture_scale);
    EXPECT_EQ(out.letterbox_x, c.letterbox_x);
    EXPECT_EQ(out.letterbox_y, c.letterbox_y);
    EXPECT_EQ(out.logical_w, c.canvas_w);
    EXPECT_EQ(out.logical_h, c.canvas_h);
    // With hd off, the window and output inputs are ignored.
    if (!c.hd) {
        EXPECT_EQ(out.output_w, c.canvas_w);
        EXPECT_EQ(out.window_h, c.canvas_h);
    }
}

// quantised_down: 1024/1280 = 0.8 steps down to 0.75, so 960x540 leaves 32 and 18. four_by_three:
// min(0.625, 0.833) steps to 0.5, so 640x360 sits at 80, 120. 8k: 6.0 stops at the top step 4.0,
// so 5120x2880 leaves 1280, 720. allscreen_cap: a cap of 150 gives 1920x1080 and offsets 960, 540,
// while the cap of 175 is not a step and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ComputedSizes,
    ::testing::Values(
        SizeCase{"hd_off_ignores_the_window", 0, 0, 100, 1280, 720, 333, 444, 555, 666, 1.0f, 100, 0, 0},
        SizeCase{"retina_1280", 1, 0, 100, 1280, 720, 1280, 720, 2560, 1440, 2.0f, 200, 0, 0},
        SizeCase{"native_1080p", 1, 0, 100, 1280, 720, 1920, 1080, 1920, 1080, 1.5f, 150, 0, 0},
        SizeCase{"quantised_down", 1, 0, 100, 1280, 720, 1024, 576, 1024, 576, 0.75f, 100, 32, 18},
        SizeCase{"four_by_three", 1, 0, 100, 1280, 720, 800, 600, 800, 600, 0.5f, 100, 80, 120},
        SizeCase{"4k", 1, 0, 100, 1280, 720, 3840, 2160, 3840, 2160, 3.0f, 300, 0, 0},
        SizeCase{"8k", 1, 0, 100, 1280, 720, 7680, 4320, 7680, 4320, 4.0f, 400, 1280, 720},
        SizeCase{"allscreen_cap", 1, 1, 150, 1280, 720, 3840, 2160, 3840, 2160, 1.5f, 150, 960, 540},
        SizeCase{"allscreen_bad_cap", 1, 1, 175, 1280, 720, 3840, 2160, 3840, 2160, 3.0f, 300, 0, 0},
        SizeCase{"tall_phone_density", 1, 0, 100, 720, 1280, 320, 693, 1080, 2338, 1.5f, 300, 0, 209},
        SizeCase{"below_a_tenth", 1, 0, 100, 1280, 720, 100, 50, 100, 50, 50.0f / 720.0f, 100, 5, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A zero window or a zero output returns 0 and leaves out untouched, so the last real sizes stay
// in use.
TEST(Sizes, AMinimisedWindowKeepsThePreviousSizes) {
    RenderSizeInput in{1, 0, 100, 1280, 720, 0, 0, 0, 0};
    CanvasSizes out{};
    out.scale = 7.0f;
    EXPECT_EQ(render_compute_sizes(&in, &out), 0);
    EXPECT_EQ(out.scale, 7.0f);
    in.window_w = 100;
    in.window_h = 100;
    EXPECT_EQ(render_compute_sizes(&in, &out), 0) << "window without an output";
}

TEST(Sizes, WindowScaleSteps) {
    const struct {
        float in, out;
    } cases[] = {{0.0f, 0.1f}, {0.2f, 0.1f}, {0.3f, 0.25f}, {0.6f, 0.5f}, {0.9f, 0.75f}, {1.0f, 1.0f}, {1.3f, 1.25f},
                 {1.7f, 1.5f}, {2.2f, 2.0f}, {2.7f, 2.5f}, {3.5f, 3.0f}, {9.0f, 4.0f}, {NAN, 0.1f}};
    // The steps are 0.1, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3 and 4. A scale rounds down to
    // the step below it (1.7 gives 1.5). Anything under 0.25, including 0 and NaN, gives 0.1, and
    // anything above 4 gives 4.
    for (const auto &c : cases) EXPECT_FLOAT_EQ(render_quantize_window_scale(c.in), c.out) << c.in;
}

// SDL rescales mouse positions to the renderer's logical size when the event
// is queued. Motion queued right behind a resize must be rescaled by the new
// size: in hd not at all (the logical size is the output size), otherwise to
// the canvas.
struct MotionCase {
    const char *name;
    bool hd;
    int window_w, window_h;
    int x, y;                    // where the motion happened in the window
    int batch_x, batch_y;        // what the event batch hands the simulation
};

class MotionAfterResize : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionAfterResize, IsRescaledByTheNewSize) {
    const MotionCase &c = GetParam();
    RenderOptions options;
    options.hd = c.hd;
    RenderHarness h(options);
    ASSERT_TRUE(h.ok());
    RenderContext *ctx = h.ctx();
    // A first frame is drawn, then every batch already queued is freed, so the next batch read is
    // the one that carries the pushed motion.
    draw_render(ctx);
    while (Threadstream *old = threadstreamqueue_getitem(ctx->event_queue)) threadstream_free(old);

    // The resize and the motion are both pending before the next draw_render, so one frame handles
    // them together.
    SDL_SetWindowSize(ctx->window, c.window_w, c.window_h);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = ctx->window_id;
    e.motion.x = c.x;
    e.motion.y = c.y;
    SDL_PushEvent(&e);
    draw_render(ctx);

    Threadstream *batch = threadstreamqueue_getitem(ctx->event_queue);
    ASSERT_NE(batch, nullptr);
    CanvasSizes sizes;
    const uint64_t n = eventbatch_read_header(batch, &sizes);
    EXPECT_EQ(sizes.window_w, c.hd ? c.window_w : 1280);
    int motions = 0;
    // Bounded by the header's count and stopped early if the batch runs out; only motion events
    // are checked, and exactly one must appear.
    for (uint64_t i = 0; i < n && eventbatch_next(batch, &e); ++i) {
        if (e.type != SDL_MOUSEMOTION) continue;
        ++motions;
        EXPECT_EQ(e.motion.x, c.batch_x);
        EXPECT_EQ(e.motion.y, c.batch_y);
    }
    EXPECT_EQ(motions, 1);
    threadstream_free(batch);
}

// canvas_smaller: a 640x360 window maps onto the 1280x720 canvas at twice the size, so (100, 50)
// reaches the simulation as (200, 100).
INSTANTIATE_TEST_SUITE_P(
    Sizes, MotionAfterResize,
    ::testing::Values(MotionCase{"hd_smaller", true, 640, 360, 100, 50, 100, 50},
                      MotionCase{"hd_larger", true, 1600, 900, 1500, 800, 1500, 800},
                      MotionCase{"canvas_smaller", false, 640, 360, 100, 50, 200, 100}),
    [](const auto &info) { return std::string(info.param.name); });

class Maps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h_.ok()); }
    RenderHarness h_;
};

TEST_F(Maps, TexturesLoadOnceAndFallBackUntilTheFileExists) {
    RenderContext *c = h_.ctx();
    // A missing file gives the 256-wide fallback with no entry, yet an entry with a null texture
    // is left under the name.
    TextureRef missing = lookup_texture(c, "sprites/late.png");
    EXPECT_EQ(missing.texture, c->fallback_texture);
    EXPECT_EQ(missing.entry, nullptr);
    EXPECT_EQ(missing.width, 256);
    TextureEntry *entry = lookup_texture_no_fallback(c, "sprites/late.png");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->texture, nullptr);

    copy_file(h_.game() / "sprites/quad.png", h_.game() / "sprites/late.png");
    // The next lookups run on a later frame, after the file was copied in. The entry made for the
    // missing name then gets the 64-wide texture, and repeated lookups share it.
    c->frame_counter += 1;
    TextureRef a = lookup_texture(c, "sprites/late.png");
    TextureRef b = lookup_texture(c, "sprites/late.png");
    EXPECT_NE(a.texture, c->fallback_texture);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.entry, entry);
    EXPECT_EQ(a.width, 64);

    // Keys are compared byte for byte.
    EXPECT_NE(lookup_texture_no_fallback(c, "Sprites/late.png"), entry);
    EXPECT_EQ(lookup_texture_no_fallback(c, nullptr), nullptr);
}

TEST_F(Maps, ManagedPixelsRebuildATextureDroppedByADeviceReset) {
    RenderContext *c = h_.ctx();
    // Uploads a 1x1 pixel array named pa, which the context keeps both as a texture and as
    // managed_pixels.
    h_.render_scene("pixel_array name=\"pa\" width=1 height=1 pixels=\"\\x05\\x06\\x07\\xff\"\n");
    TextureEntry *e = lookup_texture_no_fallback(c, "pa");
    ASSERT_NE(e->texture, nullptr);
    ASSERT_NE(e->managed_pixels, nullptr);
    // Recovery drops the entry's texture as a device reset would. The next lookup rebuilds it from
    // managed_pixels into the same entry.
    render_context_recover_textures(c);
    EXPECT_EQ(e->texture, nullptr);
    TextureRef t = lookup_texture(c, "pa");
    EXPECT_EQ(t.entry, e);
    ASSERT_NE(t.texture, nullptr);
    EXPECT_EQ(t.width, 1);
    EXPECT_NE(c->fallback_texture, nullptr) << "the fallback is rebuilt";
    EXPECT_NE(c->default_font, nullptr) << "the default font is rebuilt";
}

TEST_F(Maps, ATargetDrawnAsASpriteKeepsItsKind) {
    RenderContext *c = h_.ctx();
    // A transient 8x8 pass target named rt, later looked up as an ordinary texture name.
    h_.render_scene("set_grid origin_x=0 origin_y=720\npasses\npass target=\"rt\" width=8 height=8 transient=1 clear_before_render=1\nend_pass\nend_passes\n");
    TextureRef t = lookup_texture(c, "rt");
    EXPECT_EQ(t.kind, TEXTURE_KIND_RENDER_TARGET);
    EXPECT_EQ(t.width, 8);
}

TEST_F(Maps, FontsFallBackToTheDefaultAndAreNotRetried) {
    RenderContext *c = h_.ctx();
    // A null name, the default font's own name and a file that fails to load all give the default
    // atlas.
    EXPECT_EQ(lookup_font(c, nullptr), c->default_font);
    // Naming the default font (as the console's labels do) shares its atlas and glyph pages.
    EXPECT_EQ(lookup_font(c, "font.ttf"), c->default_font);
    EXPECT_EQ(lookup_font(c, "fonts/missing.ttf"), c->default_font);
    make_dirs(h_.game() / "fonts");
    copy_file(MLK_DEFAULT_FONT, h_.game() / "fonts/missing.ttf");
    EXPECT_EQ(lookup_font(c, "fonts/missing.ttf"), c->default_font) << "a failed font is not loaded again";
    // A name not tried before loads its own atlas, and a second lookup returns the cached one.
    copy_file(MLK_DEFAULT_FONT, h_.game() / "fonts/other.ttf");
    FontAtlas *other = lookup_font(c, "fonts/other.ttf");
    EXPECT_NE(other, c->default_font);
    EXPECT_EQ(lookup_font(c, "fonts/other.ttf"), other);
}

TEST_F(Maps, CursorsAreCachedByName) {
    RenderContext *c = h_.ctx();
    SDL_Cursor *a = lookup_system_cursor(c, SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(lookup_system_cursor(c, SDL_SYSTEM_CURSOR_HAND), a);
    ASSERT_NE(lookup_cursor_no_fallback(c, "$MLVEX$11"), nullptr);
    // A missing image or a null path gives the default cursor.
    EXPECT_EQ(lookup_cursor(c, "sprites/none.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(c, nullptr, 0, 0), SDL_GetDefaultCursor());
    SDL_Cursor *quad = lookup_cursor(c, "sprites/quad.png", 3, 4);
    // The second call names different hotspot values yet returns the cursor made by the first
    // call.
    EXPECT_EQ(lookup_cursor(c, "sprites/quad.png", 9, 9), quad);
}

TEST_F(Maps, EachMapKeepsItsBucketCount) {
    RenderContext *c = h_.ctx();
    copy_file(MLK_DEFAULT_FONT, h_.game() / "other.ttf");
    TextureEntry *t = lookup_texture_no_fallback(c, "sprites/quad.png");
    CursorEntry *cursor = lookup_cursor_no_fallback(c, "sprites/quad.png");
    ASSERT_NE(lookup_font(c, "other.ttf"), c->default_font);
    // The textures and fonts maps use 256 buckets and the cursors map 16. Each entry just made
    // must be the head of bucket hash & (count - 1).
    const struct {
        const char *map;
        const NameMap *names;
        uint32_t buckets;
        const NameMapNode *entry;
        const char *name;
    } cases[] = {
        {"textures", &c->texture_map, 256, &t->node, "sprites/quad.png"},
        {"cursors", &c->cursor_map, 16, &cursor->node, "sprites/quad.png"},
        {"fonts", &c->font_map, 256, name_map_find(&c->font_map, "other.ttf"), "other.ttf"},
    };
    for (const auto &m : cases) {
        SCOPED_TRACE(m.map);
        EXPECT_EQ(m.names->bucket_count, m.buckets);
        ASSERT_NE(m.entry, nullptr);
        EXPECT_EQ(m.names->buckets[name_map_hash(m.name) & (m.buckets - 1)], m.entry);
    }
}

TEST_F(Maps, WithoutMemoryLookupsFallBack) {
    RenderContext *c = h_.ctx();
    copy_file(MLK_DEFAULT_FONT, h_.game() / "other.ttf");
    {
        // Before any texture or cursor was looked up, so their buckets are refused too.
        AllocFailure no_memory(0);
        // Every lookup here returns its fallback: no texture entry, the fallback texture, the
        // default cursor or the default font.
        EXPECT_EQ(lookup_texture_no_fallback(c, "sprites/quad.png"), nullptr);
        const TextureRef t = lookup_texture(c, "sprites/quad.png");
        EXPECT_EQ(t.texture, c->fallback_texture);
        EXPECT_EQ(t.entry, nullptr);
        EXPECT_EQ(t.width, 256);
        EXPECT_EQ(lookup_cursor_no_fallback(c, "sprites/quad.png"), nullptr);
        EXPECT_EQ(lookup_cursor(c, "sprites/quad.png", 0, 0), SDL_GetDefaultCursor());
        EXPECT_EQ(lookup_system_cursor(c, SDL_SYSTEM_CURSOR_HAND), SDL_GetDefaultCursor());
        EXPECT_EQ(lookup_font(c, "other.ttf"), c->default_font);
        EXPECT_TRUE(no_memory.refused());
    }
    // Nothing half-made was kept: with memory every name resolves.
    EXPECT_EQ(lookup_texture(c, "sprites/quad.png").width, 64);
    EXPECT_NE(lookup_cursor_no_fallback(c, "sprites/quad.png"), nullptr);
    EXPECT_NE(lookup_font(c, "other.ttf"), c->default_font);
    {
        // With the buckets in place only the new entry is refused; known names still resolve.
        AllocFailure no_memory(0);
        EXPECT_EQ(lookup_texture_no_fallback(c, "sprites/half.png"), nullptr);
        EXPECT_EQ(lookup_texture(c, "sprites/quad.png").width, 64);
        EXPECT_EQ(lookup_font(c, "other2.ttf"), c->default_font);
    }
}

}  // namespace

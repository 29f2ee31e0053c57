// Scene execution beyond single pictures: catch-up and redraw, passes and
// render targets, one-shot commands, malformed scenes, device resets and
// allocation in the steady state. A recording backend shows what would be drawn.
#include <gtest/gtest.h>
#include <physfs.h>

#include <string>
#include <vector>

#include "config/log.h"
#include "config/metadata.h"
#include "render/draw.h"
#include "render/draw_backend.h"
#include "render/font_atlas.h"
#include "render/resource_maps.h"
#include "stream/event_batch.h"
#include "stream/scene_text.h"
#include "tests/render/render_fixture.h"

using namespace mlk_test;

namespace {

struct Call {
    std::string what;   // "fill", "outline", "line", "copy", "clear"
    // For "line" calls the rectangle holds the two endpoints, x1 and y1 in x and y, x2 and y2 in w
    // and h, not a size.
    SDL_FRect rect{};
    SDL_Color color{};
    SDL_Texture *texture = nullptr;
    // A copy with a null source records an all-zero rectangle here.
    SDL_Rect src{};
    SDL_Texture *target = nullptr;  // the render target at the time of the call
};

// Stands in for the drawing backend: each hook appends a Call and draws nothing, so tests read
// what would be drawn, in order. userdata points back at this object, so a copy of a Recorder
// would still report into the original.
struct Recorder {
    std::vector<Call> calls;
    DrawBackend backend{};
    Recorder() {
        backend.userdata = this;
        backend.rect = [](void *ud, SDL_Renderer *r, const SDL_FRect *rect, SDL_Color c, SDL_BlendMode, int fill) {
            // fill picks between "fill" and "outline"; blend modes are not recorded.
            static_cast<Recorder *>(ud)->calls.push_back({fill ? "fill" : "outline", *rect, c, nullptr, {}, SDL_GetRenderTarget(r)});
        };
        backend.line = [](void *ud, SDL_Renderer *r, int x1, int y1, int x2, int y2, SDL_Color c, SDL_BlendMode) {
            SDL_FRect f{static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2)};
            static_cast<Recorder *>(ud)->calls.push_back({"line", f, c, nullptr, {}, SDL_GetRenderTarget(r)});
        };
        backend.copy = [](void *ud, SDL_Renderer *r, SDL_Texture *t, const SDL_Rect *src, const SDL_FRect *dst, double,
                          const SDL_FPoint *, SDL_RendererFlip, SDL_Color c, SDL_BlendMode) {
            static_cast<Recorder *>(ud)->calls.push_back({"copy", *dst, c, t, src ? *src : SDL_Rect{}, SDL_GetRenderTarget(r)});
        };
        backend.clear = [](void *ud, SDL_Renderer *r, SDL_Color c) {
            static_cast<Recorder *>(ud)->calls.push_back({"clear", {}, c, nullptr, {}, SDL_GetRenderTarget(r)});
        };
    }
    // Counts calls of one kind, e.g. after two fills and a copy, count("fill") is 2.
    size_t count(const std::string &what) const {
        size_t n = 0;
        for (const auto &c : calls) n += c.what == what;
        return n;
    }
};

// A scene with one window pass holding the given primitives.
std::string window_scene(const std::string &primitives, const std::string &before = "", const std::string &after = "") {
    // set_grid comes before the before text, so commands placed there already run under origin
    // 0,720; the single window pass clears with 1,2,3,255, a colour later tests look for.
    return "set_grid origin_x=0 origin_y=720\n" + before + "passes\npass r=1 g=2 b=3 a=255\n" + primitives +
           "\nend_pass\nend_passes\n" + after;
}

// Each test gets a fresh harness whose context draws through the recorder, so nothing reaches a
// real renderer unless a test installs draw_backend_sdl itself.
class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        log_init();
        h_ = std::make_unique<RenderHarness>();
        ASSERT_TRUE(h_->ok());
        // Installed only after the harness is checked, so a failed harness never holds the
        // pointer.
        h_->ctx()->backend = &rec_.backend;
    }
    void TearDown() override {
        // Reset here rather than left to member destruction: rec_, declared later, would otherwise
        // be destroyed before the harness that points at its backend.
        h_.reset();
        log_free_entries(log_get_entries());
        log_quit();
    }
    // Drains the log, freeing entries once read; calling it and dropping the result clears earlier
    // messages, as tests do before the step they inspect.
    std::vector<std::string> log_messages() {
        std::vector<std::string> out;
        LogEntry *e = log_get_entries();
        for (LogEntry *i = e; i; i = i->next) out.emplace_back(i->message);
        log_free_entries(e);
        return out;
    }
    RenderContext *ctx() { return h_->ctx(); }
    std::unique_ptr<RenderHarness> h_;
    Recorder rec_;
};

TEST_F(Executor, CatchUpSkipsWhatTheNewerSceneReplaces) {
    // The trail pass keeps its pixels between frames (transient=0, never cleared), so the older
    // scene's part in it cannot be skipped the way its transient and window passes are.
    const std::string older =
        "set_grid origin_x=0 origin_y=720\npasses\n"
        "pass target=\"transient\" width=10 height=10 transient=1 clear_before_render=1\nsolid w=1 h=1 r=11\nend_pass\n"
        "pass target=\"trail\" width=10 height=10 transient=0 clear_before_render=0\nsolid w=1 h=1 r=22\nend_pass\n"
        "pass r=0 g=0 b=0 a=255\nsolid w=1 h=1 r=33\nend_pass\nend_passes\n";
    const std::string newer = window_scene("solid w=5 h=5 r=44");
    EXPECT_EQ(h_->render_scenes({older, newer}), 1);
    std::vector<int> reds;
    for (const auto &c : rec_.calls) {
        if (c.what == "fill") reds.push_back(c.color.r);
    }
    // The older scene's accumulating target pass is drawn; its window and transient passes are not.
    EXPECT_EQ(reds, (std::vector<int>{22, 44}));
    // The retained scene is left at read position 0, ready to be executed again.
    ASSERT_NE(ctx()->retained_scene, nullptr);
    EXPECT_EQ(ctx()->retained_scene->read_pos, 0u);
}

TEST_F(Executor, RedrawRepeatsPicturesButNotOneShotCommands) {
    const std::string scene = window_scene(
        "sprite path=\"dots\" w=10 h=10\nsolid w=5 h=5 r=9",
        "pixel_array name=\"dots\" width=1 height=1 pixels=\"\\x01\\x02\\x03\\xff\"\n"
        "window_scale scale=2\n",
        "");
    // window_scale 2 makes the window 2560 wide, twice the 1280 width.
    h_->render_scene(scene);
    int w1 = 0, h1 = 0;
    SDL_GetWindowSize(ctx()->window, &w1, &h1);
    EXPECT_EQ(w1, 2560);
    TextureEntry *dots = lookup_texture_no_fallback(ctx(), "dots");
    ASSERT_NE(dots->texture, nullptr);
    // Shrinking the window and marking pixel 0 with 99 make a repeated window-scale command or a
    // second upload visible.
    SDL_SetWindowSize(ctx()->window, 640, 360);
    dots->managed_pixels[0] = 99;  // a second upload would overwrite this
    rec_.calls.clear();

    // render_again replays the retained scene: one fill and one sprite copy again, yet the window
    // stays 640 wide and pixel 0 stays 99.
    h_->render_again();
    EXPECT_EQ(rec_.count("fill"), 1u);
    EXPECT_EQ(rec_.count("copy"), 1u);
    int w2 = 0, h2 = 0;
    SDL_GetWindowSize(ctx()->window, &w2, &h2);
    EXPECT_EQ(w2, 640) << "the window-scale command is not repeated";
    EXPECT_EQ(dots->managed_pixels[0], 99) << "the pixel array is not uploaded again";
}

TEST_F(Executor, RedrawDoesNotAccumulateIntoTargetsThatAreNotCleared) {
    const std::string scene =
        "set_grid origin_x=0 origin_y=720\npasses\n"
        "pass target=\"trail\" width=10 height=10 transient=1 clear_before_render=0\nsolid w=1 h=1 r=7\nend_pass\n"
        "pass target=\"fresh\" width=10 height=10 transient=1 clear_before_render=1\nsolid w=1 h=1 r=8\nend_pass\n"
        "pass r=0 g=0 b=0 a=255\nend_pass\nend_passes\n";
    // On redraw only the cleared transient target "fresh" draws again (red 8); "trail" is never
    // cleared, so drawing red 7 again would add to what it already holds.
    h_->render_scene(scene);
    rec_.calls.clear();
    h_->render_again();
    std::vector<int> reds;
    for (const auto &c : rec_.calls) {
        if (c.what == "fill") reds.push_back(c.color.r);
    }
    EXPECT_EQ(reds, (std::vector<int>{8}));
}

TEST_F(Executor, WithoutAWindowPassTheWindowIsClearedWithTheLastColour) {
    h_->render_scene(window_scene(""));  // stores the clear colour 1, 2, 3
    rec_.calls.clear();
    // A passes block with no pass at all, so there is no window pass to take a clear colour from.
    h_->render_scene("set_grid origin_x=0 origin_y=720\npasses\nend_passes\n");
    ASSERT_EQ(rec_.count("clear"), 1u);
    const Call &c = rec_.calls.back();
    EXPECT_EQ(c.what, "clear");
    EXPECT_EQ(c.color.r, 1);
    EXPECT_EQ(c.color.g, 2);
    EXPECT_EQ(c.color.b, 3);
}

// One sprite case: the sprite command, whether a copy is expected, and its source rectangle on the
// 64×64 quad texture.
struct SpriteCase {
    const char *name;
    const char *sprite;
    bool drawn;
    SDL_Rect src;
};

class SpriteSource : public Executor, public ::testing::WithParamInterface<SpriteCase> {};

TEST_P(SpriteSource, CopiesTheRightRectangle) {
    const SpriteCase &c = GetParam();
    h_->render_scene(window_scene(c.sprite));
    // A sprite gives zero or one copy, so back() is its copy when drawn.
    ASSERT_EQ(rec_.count("copy"), c.drawn ? 1u : 0u);
    if (c.drawn) {
        const Call &call = rec_.calls.back();
        EXPECT_EQ(call.src.x, c.src.x);
        EXPECT_EQ(call.src.y, c.src.y);
        EXPECT_EQ(call.src.w, c.src.w);
        EXPECT_EQ(call.src.h, c.src.h);
    }
}

// quad.png is 64 square: source_w and source_h count from the bottom, so 16 high gives y 64 − 16 =
// 48; tile_* counts from the top and is used as given; the scaled tier expects 32×32 at y 64 − 32
// = 32; a tile starting at x 64 lies wholly outside and is not drawn, nor is a zero width; a NaN
// position still copies the whole texture.
INSTANTIATE_TEST_SUITE_P(
    Executor, SpriteSource,
    ::testing::Values(
        SpriteCase{"whole_texture", "sprite path=\"sprites/quad.png\" w=64 h=64", true, {0, 0, 64, 64}},
        SpriteCase{"source_counts_from_bottom", "sprite path=\"sprites/quad.png\" w=16 h=16 source_w=16 source_h=16", true, {0, 48, 16, 16}},
        SpriteCase{"tile_counts_from_top", "sprite path=\"sprites/quad.png\" w=16 h=16 tile_x=8 tile_y=4 tile_w=16 tile_h=16", true, {8, 4, 16, 16}},
        SpriteCase{"scaled_image_tier", "sprite path=\"sprites/quad.png\" w=16 h=16 source_w=16 source_h=16 scale_enum=200", true, {0, 32, 32, 32}},
        SpriteCase{"zero_width", "sprite path=\"sprites/quad.png\" w=0 h=64", false, {}},
        SpriteCase{"source_beyond_texture", "sprite path=\"sprites/quad.png\" w=8 h=8 tile_x=64 tile_y=0 tile_w=8 tile_h=8", false, {}},
        SpriteCase{"nan_position", "sprite path=\"sprites/quad.png\" x=nan:0x7fc00000 w=8 h=8", true, {0, 0, 64, 64}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Executor, OutOfBoundsWarningIsLoggedOncePerTexture) {
    log_messages();
    // tile_x 60 with tile_w 16 reaches x 76, past the 64-pixel edge, while still overlapping the
    // texture.
    const std::string sprite = "sprite path=\"sprites/quad.png\" w=8 h=8 tile_x=60 tile_y=0 tile_w=16 tile_h=16\n";
    // Two such sprites in one scene and one in the next: three copies, yet one warning for the
    // texture.
    h_->render_scene(window_scene(sprite + sprite));
    h_->render_scene(window_scene(sprite));
    int warnings = 0;
    for (const auto &m : log_messages()) warnings += m.find("rendering passed the boundaries of the =sprites/quad.png=") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(rec_.count("copy"), 3u) << "the sprite is still drawn";
}

TEST_F(Executor, AMissingFileIsAskedForAtMostOncePerIteration) {
    const std::string three = "sprite path=\"later.png\" w=8 h=8\nsprite path=\"later.png\" w=8 h=8\nsprite path=\"later.png\" w=8 h=8\n";
    h_->render_scene(window_scene(three));
    for (const auto &c : rec_.calls) {
        if (c.what == "copy") {
            // Every copy of the file that is not there yet draws the fallback texture.
            EXPECT_EQ(c.texture, ctx()->fallback_texture);
        }
    }
    // The file appears; within the same iteration it is not looked for again...
    copy_file(h_->game() / "sprites/quad.png", h_->game() / "later.png");
    // Stepping the frame counter back puts the lookup in the iteration that already failed, so the
    // file now on disk is not read.
    ctx()->frame_counter -= 1;
    EXPECT_EQ(lookup_texture(ctx(), "later.png").texture, ctx()->fallback_texture);
    // ...and in the next one it is loaded.
    ctx()->frame_counter += 1;
    // One frame later the lookup tries again and finds the 64-wide image.
    TextureRef t = lookup_texture(ctx(), "later.png");
    EXPECT_NE(t.texture, ctx()->fallback_texture);
    EXPECT_EQ(t.width, 64);
}

// Sprites of one texture come in runs and the executor remembers the last
// entry it found: every sprite must still draw what its entry holds now, after
// the texture was replaced, unloaded or its render target made again.
TEST_F(Executor, EverySpriteDrawsWhatItsTextureIsNow) {
    // Each step renders a scene and lists the expected copies by texture name and source width;
    // entries are looked up afterwards, so each copy must use the texture its entry holds now.
    struct Step {
        const char *what;
        std::string scene;
        std::vector<std::pair<const char *, int>> copies;  // texture name and source width, in order
    };
    const std::string quad = "sprite path=\"sprites/quad.png\" w=8 h=8\n";
    const std::string dots = "sprite path=\"dots\" w=8 h=8\n";
    const std::string target = "sprite path=\"rt\" w=8 h=8\n";
    auto target_pass = [](int size) {
        return "pass target=\"rt\" width=" + std::to_string(size) + " height=" + std::to_string(size) +
               " transient=1 clear_before_render=1\nend_pass\n";
    };
    // dots is 1 wide, then 2 wide after replacement; rt is made at 10 and then at 20, and a quad
    // sprite between the two rt sprites breaks the run so the remembered entry changes.
    const std::vector<Step> steps = {
        {"runs of two textures, interleaved",
         window_scene(dots + dots + quad + quad + dots, "pixel_array name=\"dots\" width=1 height=1 pixels=\"\\x01\\x02\\x03\\xff\"\n"),
         {{"dots", 1}, {"dots", 1}, {"sprites/quad.png", 64}, {"sprites/quad.png", 64}, {"dots", 1}}},
        {"the pixel array replaced by a larger one",
         window_scene(dots + dots,
                      "pixel_array name=\"dots\" width=2 height=1 pixels=\"\\x01\\x02\\x03\\xff\\x01\\x02\\x03\\xff\"\n"),
         {{"dots", 2}, {"dots", 2}}},
        {"the last texture looked up is unloaded, then drawn again",
         window_scene(dots, "unload_sprite path=\"dots\"\n"), {{"dots", 2}}},
        {"an image unloaded between two runs of it",
         window_scene(quad + quad, "unload_sprite path=\"sprites/quad.png\"\n"), {{"sprites/quad.png", 64}, {"sprites/quad.png", 64}}},
        {"a render target drawn at one size",
         "set_grid origin_x=0 origin_y=720\npasses\n" + target_pass(10) + "pass\n" + target + target + "end_pass\nend_passes\n",
         {{"rt", 10}, {"rt", 10}}},
        {"the same render target made again at another size",
         "set_grid origin_x=0 origin_y=720\npasses\n" + target_pass(20) + "pass\n" + target + quad + target + "end_pass\nend_passes\n",
         {{"rt", 20}, {"sprites/quad.png", 64}, {"rt", 20}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        rec_.calls.clear();
        h_->render_scene(step.scene);
        std::vector<const Call *> copies;
        for (const auto &c : rec_.calls) {
            if (c.what == "copy") copies.push_back(&c);
        }
        // Asserted so the loop below can index both lists with the same i.
        ASSERT_EQ(copies.size(), step.copies.size());
        for (size_t i = 0; i < copies.size(); ++i) {
            TextureEntry *e = lookup_texture_no_fallback(ctx(), step.copies[i].first);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->texture, nullptr) << step.copies[i].first;
            EXPECT_EQ(copies[i]->texture, e->texture) << "copy " << i;
            EXPECT_EQ(copies[i]->src.w, step.copies[i].second) << "copy " << i;
        }
    }
}

struct MalformedCase {
    const char *name;
    const char *scene;
    size_t fills;   // what is drawn before the fault
};

class MalformedScene : public Executor, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedScene, StopsWithOneLogLine) {
    const MalformedCase &c = GetParam();
    log_messages();
    // A malformed scene must draw the expected fills, log "cut short" exactly once, and on redraw
    // stop at the same point without logging again.
    h_->render_scene(c.scene);
    EXPECT_EQ(rec_.count("fill"), c.fills);
    int complaints = 0;
    for (const auto &m : log_messages()) complaints += m.find("cut short") != std::string::npos;
    EXPECT_EQ(complaints, 1);
    // Drawn again, it stops at the same place and says nothing more.
    rec_.calls.clear();
    h_->render_again();
    EXPECT_EQ(rec_.count("fill"), c.fills);
    for (const auto &m : log_messages()) EXPECT_EQ(m.find("cut short"), std::string::npos) << m;
}

// The raw lines write bare values into the stream: in those cases the first solid draws and the
// bytes after it cannot complete another command, one claiming a 1000-byte string; pass counts of
// 100000000 or −1 draw nothing.
INSTANTIATE_TEST_SUITE_P(
    Executor, MalformedScene,
    ::testing::Values(
        MalformedCase{"truncated_solid", "set_grid origin_x=0 origin_y=720\npasses pass_count=1\npass\nsolid w=1 h=1\nraw i32=1\nraw f32=1\nend_passes\n", 1},
        MalformedCase{"pass_count_too_large", "set_grid origin_x=0 origin_y=720\npasses pass_count=100000000\npass\nsolid w=1 h=1\nend_pass\nend_passes\n", 0},
        MalformedCase{"negative_pass_count", "passes pass_count=-1\nend_passes\n", 0},
        MalformedCase{"string_longer_than_stream", "set_grid origin_x=0 origin_y=720\npasses pass_count=1\npass\nsolid w=1 h=1\nraw i32=2\nraw i32=1000\nend_passes\n", 1},
        MalformedCase{"truncated_set_grid", "raw i32=7\nraw f32=1\n", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Executor, StraysAreSkippedAndTopLevelPrimitivesEndTheScene) {
    // Inside the pass the stray raw values are skipped and red 5 draws; the top-level solid with
    // red 6 ends the scene, so the later set_grid to 0,0 never runs.
    h_->render_scene(
        "set_grid origin_x=0 origin_y=720\npasses\npass\nraw i32=7\nraw i32=77\nsolid w=1 h=1 r=5\nend_pass\nend_passes\n"
        "solid w=1 h=1 r=6\nset_grid origin_x=0 origin_y=0\n");
    ASSERT_EQ(rec_.count("fill"), 1u);
    EXPECT_EQ(rec_.calls.back().color.r, 5);
    EXPECT_EQ(ctx()->grid_origin_y, 720) << "nothing after the top-level solid runs";
}

TEST_F(Executor, BeforeTheFirstSetGridNothingIsVisible) {
    // Before any set_grid the solid is still issued, but with zero width and height, so it covers
    // nothing.
    h_->render_scene("passes\npass\nsolid x=10 y=10 w=100 h=100\nend_pass\nend_passes\n");
    ASSERT_EQ(rec_.count("fill"), 1u);
    EXPECT_EQ(rec_.calls.back().rect.w, 0.0f);
    EXPECT_EQ(rec_.calls.back().rect.h, 0.0f);
}

// A label is laid out from the font's tables at its canvas size and drawn
// with glyphs at its output size: only the drawn size is rasterised.
TEST_F(Executor, ALabelCachesGlyphsOnlyAtTheSizeItIsDrawnAt) {
    // rsy is the renderer's vertical scale; its product with sizes.scale must differ from 1, or
    // canvas and output sizes would match and the test would show nothing.
    float rsy = 0.0f;
    SDL_RenderGetScale(ctx()->renderer, nullptr, &rsy);
    ASSERT_NE(rsy * ctx()->sizes.scale, 1.0f) << "the canvas must be scaled for the two sizes to differ";
    // "AVA" draws three glyph copies but caches two entries: A is rasterised once at the drawn
    // size and reused, and no entry is made at the canvas size.
    h_->render_scene(window_scene("label x=100 y=100 text=\"AVA\" size_px=20 alignment_enum=1"));
    EXPECT_EQ(rec_.count("copy"), 3u);
    int cached = 0;
    for (const GlyphEntry *head : ctx()->default_font->cache->buckets) {
        for (const GlyphEntry *e = head; e; e = e->next) ++cached;
    }
    EXPECT_EQ(cached, 2) << "A and V, once each";
}

TEST_F(Executor, InvalidMouseGrabIsLoggedAndIgnored) {
    log_messages();
    // Mode 3 is refused with the logged message, and relative mouse mode stays off.
    h_->render_scene("mouse_grab mode=3\n");
    bool logged = false;
    for (const auto &m : log_messages()) logged = logged || m == "App tried to set an invalid mouse grab value of 3, ignoring";
    EXPECT_TRUE(logged);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST_F(Executor, WindowScaleIsQuantised) {
    // 1.3 gives 1600×900, 1.25 times the 1280×720 window, so the scale is quantised down to 1.25
    // here.
    h_->render_scene("window_scale scale=1.3\n");
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx()->window, &w, &h);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 900);
}

TEST_F(Executor, RenderTargetsComeBackAsTargetsAfterAReset) {
    const std::string scene =
        "set_grid origin_x=0 origin_y=720\npasses\n"
        "pass target=\"keep\" width=4 height=4 transient=0 clear_before_render=1 r=10 g=20 b=30 a=255\nend_pass\n"
        "pass\nsprite path=\"keep\" w=4 h=4\nend_pass\nend_passes\n";
    // The real SDL backend is needed so the target is really drawn and its pixels kept in
    // managed_pixels.
    ctx()->backend = &draw_backend_sdl;
    h_->render_scene(scene);
    TextureEntry *keep = lookup_texture_no_fallback(ctx(), "keep");
    ASSERT_NE(keep->texture, nullptr);
    ASSERT_NE(keep->managed_pixels, nullptr) << "a target kept across frames has a managed copy";
    // The pass clears the target to 10,20,30, so the first managed byte reads 10.
    EXPECT_EQ(keep->managed_pixels[0], 10);

    // Drops the render target textures as after a device reset; the entry itself stays, with a
    // null texture.
    render_context_recover_render_targets(ctx());
    EXPECT_EQ(keep->texture, nullptr);
    // Drawn as a sprite before its pass runs again, it is not a target and draws the fallback.
    ctx()->backend = &rec_.backend;
    h_->render_scene(window_scene("sprite path=\"keep\" w=4 h=4"));
    // Its pass recreates it as a render target with the saved pixels.
    h_->render_scene(scene);
    ASSERT_NE(keep->texture, nullptr);
    int access = -1;
    SDL_QueryTexture(keep->texture, nullptr, &access, nullptr, nullptr);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
    EXPECT_EQ(keep->kind, TEXTURE_KIND_RENDER_TARGET);
    // With the recorder back, the clear with red 10 must be recorded while keep's recreated
    // texture is the render target.
    for (const auto &c : rec_.calls) {
        if (c.what == "clear" && c.color.r == 10) {
            EXPECT_EQ(c.target, keep->texture) << "the pass draws on its own target";
        }
    }
}

TEST_F(Executor, TheScreenCaptureFollowsTheOutputSize) {
    const std::string scene = window_scene("solid w=10 h=10", "", "screenshot path=\"s.png\" w=10 h=10\n");
    std::string with_capture = scene;
    // take_screenshot=1 is spliced onto the passes line to request a capture; 7 is the length of
    // "passes\n".
    with_capture.replace(with_capture.find("passes\n"), 7, "passes take_screenshot=1\n");
    h_->render_scene(with_capture);
    ASSERT_NE(ctx()->screen_target, nullptr);
    int w = 0;
    SDL_QueryTexture(ctx()->screen_target, nullptr, nullptr, &w, nullptr);
    // The capture texture is as wide as sizes.output_w and is made again when the output size
    // changes to 640×360.
    EXPECT_EQ(w, ctx()->sizes.output_w);
    ctx()->sizes.output_w = 640;
    ctx()->sizes.output_h = 360;
    h_->render_scene(with_capture);
    SDL_QueryTexture(ctx()->screen_target, nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 640);
}

TEST_F(Executor, DroppedFileTextsAreFreedOnTheRenderThread) {
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_Event e;
    SDL_zero(e);
    // Warm the event queue and the stream pool, so only the text is counted.
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    threadstream_free(eventbatch_poll(nullptr, nullptr, nullptr, 0));
    const int before = SDL_GetNumAllocations();
    e.type = SDL_DROPFILE;
    // SDL_strdup adds one allocation; once the batch is freed the count is back where it was, so
    // the text did not travel inside the batch.
    e.drop.file = SDL_strdup("/tmp/dropped.png");
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    Threadstream *batch = eventbatch_poll(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(batch, nullptr);
    SDL_Event copy;
    // The batch holds one event, and the copied drop event carries a null file pointer.
    ASSERT_EQ(eventbatch_read_header(batch, nullptr), 1u);
    ASSERT_EQ(eventbatch_next(batch, &copy), 1);
    EXPECT_EQ(copy.type, SDL_DROPFILE);
    EXPECT_EQ(copy.drop.file, nullptr) << "no pointer to freed text crosses to the other thread";
    threadstream_free(batch);
    EXPECT_EQ(SDL_GetNumAllocations(), before);
}

// A steady scene allocates nothing per frame once the textures, glyphs and
// scratch buffers exist.
class SteadyState : public ::testing::TestWithParam<std::string> {};

TEST_P(SteadyState, ExecutingAllocatesNothingAfterWarmUp) {
    // Runs once per available render driver, with its own harness instead of the fixture's
    // recorder.
    RenderHarness h(RenderOptions{GetParam()});
    ASSERT_TRUE(h.ok());
    const std::string text = window_scene(
        "sprite path=\"sprites/quad.png\" x=10 y=10 w=64 h=64 angle=30\nsolid x=100 y=100 w=50 h=50 r=255\n"
        "label x=300 y=300 text=\"Steady\" r=255\nline x=0 y=0 x2=100 y2=100 r=255\nborder x=5 y=5 w=20 h=20\n",
        "set_grid origin_x=0 origin_y=720\n");
    Threadstream *scene = h.assemble(text);
    // Five warm-up frames create the textures, glyphs and scratch buffers; read_pos is reset each
    // time because executing consumes the stream.
    for (int i = 0; i < 5; ++i) {
        scene->read_pos = 0;
        draw_execute_scene(h.ctx(), scene, 0, 0);
        SDL_RenderPresent(h.ctx()->renderer);
    }
    // Twenty more frames must leave SDL's allocation count unchanged.
    const int before = SDL_GetNumAllocations();
    for (int i = 0; i < 20; ++i) {
        scene->read_pos = 0;
        draw_execute_scene(h.ctx(), scene, 0, 0);
        SDL_RenderPresent(h.ctx()->renderer);
    }
    EXPECT_EQ(SDL_GetNumAllocations(), before);
    threadstream_free(scene);
}

INSTANTIATE_TEST_SUITE_P(Executor, SteadyState, ::testing::ValuesIn(render_drivers()), [](const auto &info) { return info.param; });

}  // namespace

namespace {

struct ShotPathCase {
    const char *name;
    const char *path;
    bool written;
};

class ScreenshotPaths : public Executor, public ::testing::WithParamInterface<ShotPathCase> {};

// Screenshots go through the operating system: a path may not leave the game's folder.
TEST_P(ScreenshotPaths, StayInsideTheGameFolder) {
    const ShotPathCase &c = GetParam();
    // draw_backend_sdl is used so the screenshot has real pixels to write.
    ctx()->backend = &draw_backend_sdl;
    TempDir outside;
    std::string path = c.path;
    const size_t marker = path.find("OUTSIDE");
    // "OUTSIDE", seven characters, becomes a temporary directory outside the game folder, making
    // the path absolute.
    if (marker != std::string::npos) path.replace(marker, 7, outside.path());
    h_->render_scene("set_grid origin_x=0 origin_y=720\npasses take_screenshot=1\npass r=9 a=255\nend_pass\nend_passes\n"
                     "screenshot path=\"" + path + "\" w=10 h=10\n");
    // Absolute paths are checked where they point, relative ones under the game folder; a file may
    // appear only for paths that stay inside.
    const std::string written = path[0] == '/' ? path : h_->game() / path;
    EXPECT_EQ(mlk_test::read_file(written).size() > 0, c.written) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Executor, ScreenshotPaths,
    ::testing::Values(ShotPathCase{"plain", "shot.png", true}, ShotPathCase{"nested", "shots/a/b.png", true},
                      ShotPathCase{"dots_in_a_name", "shots/a..b.png", true},
                      ShotPathCase{"absolute", "OUTSIDE/x.png", false},
                      ShotPathCase{"parent", "../x.png", false},
                      ShotPathCase{"parent_inside", "shots/../../x.png", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Executor, ATargetLargerThanTheRendererAllowsIsSkipped) {
    log_messages();
    // A 100000-square target exceeds what the renderer allows: its pass and solid are skipped, no
    // texture is made, and the size is logged.
    h_->render_scene("set_grid origin_x=0 origin_y=720\npasses\n"
                     "pass target=\"huge\" width=100000 height=100000 transient=1 clear_before_render=1 r=5 a=255\n"
                     "solid w=1 h=1 r=6\nend_pass\nend_passes\n");
    EXPECT_EQ(rec_.count("fill"), 0u);
    EXPECT_EQ(lookup_texture_no_fallback(ctx(), "huge")->texture, nullptr);
    bool logged = false;
    for (const auto &m : log_messages()) logged = logged || m.find("larger than the renderer allows") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace

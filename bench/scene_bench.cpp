// Executing sprite commands: nanoseconds per sprite with the drawing replaced
// by the null backend, and with the software (dummy driver) and OpenGL
// (offscreen driver) renderers; labels per glyph with the null backend. The baseline in the same run is decoding the
// same commands without executing them. Texture lookups alone: a run of one
// name (the last entry remembered) against names that change at every lookup
// (each one hashed and searched), in a map of 200 textures.
//
//   build/bench/bench_scene [--benchmark_filter=...]
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/draw.h"
#include "render/draw_backend.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/resource_maps.h"
#include "stream/scene_format.h"
#include "stream/threadstream.h"
#include "util/fileutil.h"

namespace {

constexpr int kSprites = 1000;

// A game folder with the default font and one 64x64 sprite, mounted for the run.
struct Assets {
    std::string dir;
    Assets() {
        char templ[] = "/tmp/mlk-bench-XXXXXX";
        dir = mkdtemp(templ);
        PHYSFS_init(nullptr);
        PHYSFS_setWriteDir(dir.c_str());
        PHYSFS_mount(dir.c_str(), nullptr, 0);
        std::vector<uint8_t> pixels(64 * 64 * 4, 200);
        int64_t png_len = 0;
        uint8_t *png = encode_png(pixels.data(), 64, 64, 0, 0, &png_len);
        storefile("sprite.png", png, png_len);
        SDL_free(png);
        int64_t font_len = 0;
        FILE *f = fopen(MLK_DEFAULT_FONT, "rb");
        std::vector<char> font;
        if (f) {
            fseek(f, 0, SEEK_END);
            font.resize(static_cast<size_t>(ftell(f)));
            fseek(f, 0, SEEK_SET);
            font_len = static_cast<int64_t>(fread(font.data(), 1, font.size(), f));
            fclose(f);
        }
        storefile("font.ttf", font.data(), font_len);
    }
    ~Assets() {
        PHYSFS_deinit();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
};

// A new scene up to the start of its one window pass, with a bottom-left grid.
Threadstream *one_pass_scene() {
    Threadstream *s = threadstream_allocate();
    scene_write_header(s, 0);
    SceneSetGrid grid;
    scene_default_SetGrid(&grid);
    grid.origin_y = 720;
    scene_write_SetGrid(s, &grid);
    ScenePasses passes;
    scene_default_Passes(&passes);
    passes.pass_count = 1;
    scene_write_Passes(s, &passes);
    ScenePass pass;
    scene_default_Pass(&pass);
    pass.a = 255;
    scene_write_Pass(s, &pass);
    return s;
}

Threadstream *sprite_scene(int count) {
    Threadstream *s = one_pass_scene();
    SceneSprite sp;
    scene_default_Sprite(&sp);
    sp.path = scene_str("sprite.png");
    for (int i = 0; i < count; ++i) {
        sp.x = static_cast<float>((i * 37) % 1200);
        sp.y = static_cast<float>((i * 53) % 700);
        sp.w = 4;
        sp.h = 4;
        sp.angle = static_cast<float>(i % 360);
        sp.a = 200;
        scene_write_Sprite(s, &sp);
    }
    scene_write_end_pass(s);
    return s;
}

constexpr int kLabels = 200;
const char kLabelText[] = "Score: 1200 Lives: 3";  // 20 glyphs

Threadstream *label_scene(int count) {
    Threadstream *s = one_pass_scene();
    SceneLabel label;
    scene_default_Label(&label);
    label.text = scene_str(kLabelText);
    for (int i = 0; i < count; ++i) {
        label.x = static_cast<float>((i * 37) % 1200);
        label.y = static_cast<float>((i * 53) % 700);
        scene_write_Label(s, &label);
    }
    scene_write_end_pass(s);
    return s;
}

struct Renderer {
    RenderContext *ctx = nullptr;
    explicit Renderer(const char *driver) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return;
        }
        cvar_renderer_start_headless = 1;
        cvar_renderer_vsync = 0;
        ctx = render_context_new();
    }
    ~Renderer() {
        render_context_delete(ctx);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// Executes the scene built by make (items things, counted as per_item each)
// until the benchmark has its figure; per_name is the counter's name.
void run_scene(benchmark::State &state, const char *driver, const DrawBackend *backend,
               Threadstream *(*make)(int), int items, int per_item, const char *per_name) {
    Assets assets;
    threadstream_init();
    {
        Renderer r(driver);
        if (!r.ctx) {
            state.SkipWithError(SDL_GetError());
            threadstream_quit();
            return;
        }
        if (backend) {
            r.ctx->backend = backend;  // otherwise the renderer's own choice
        }
        Threadstream *scene = make(items);
        for (auto _ : state) {
            scene->read_pos = 0;
            draw_execute_scene(r.ctx, scene, 0, 0);
            if (r.ctx->backend != &draw_backend_null) {
                SDL_RenderPresent(r.ctx->renderer);
            }
        }
        const double done = static_cast<double>(state.iterations()) * items * per_item;
        state.SetItemsProcessed(static_cast<int64_t>(done));
        state.counters[per_name] = benchmark::Counter(done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        threadstream_free(scene);
    }
    threadstream_quit();
}

void run_execute(benchmark::State &state, const char *driver, const DrawBackend *backend) {
    run_scene(state, driver, backend, sprite_scene, kSprites, 1, "ns_per_sprite");
}

// Baseline: decoding the sprite commands alone.
void BM_DecodeSprites(benchmark::State &state) {
    threadstream_init();
    Threadstream *scene = sprite_scene(kSprites);
    const uint64_t first = 8 + 4 + 12 + 4 + 8 + 4 * 9;  // header, grid, passes, pass header
    for (auto _ : state) {
        scene->read_pos = first;
        SceneSprite sp;
        for (int i = 0; i < kSprites; ++i) {
            threadstream_unpack_int(scene);
            scene_read_Sprite(scene, &sp);
            benchmark::DoNotOptimize(sp);
        }
    }
    state.counters["ns_per_sprite"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSprites, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    threadstream_free(scene);
    threadstream_quit();
}

void BM_ExecuteSprites_NullBackend(benchmark::State &state) { run_execute(state, "dummy", &draw_backend_null); }
void BM_ExecuteSprites_Software(benchmark::State &state) { run_execute(state, "dummy", &draw_backend_sdl); }
void BM_ExecuteSprites_OpenGL(benchmark::State &state) { run_execute(state, "offscreen", &draw_backend_sdl); }
void BM_ExecuteSprites_OpenGLBatched(benchmark::State &state) { run_execute(state, "offscreen", nullptr); }
// Labels with their glyphs cached after the first iteration: the figure is per glyph.
void BM_ExecuteLabels_NullBackend(benchmark::State &state) {
    run_scene(state, "dummy", &draw_backend_null, label_scene, kLabels, static_cast<int>(sizeof kLabelText - 1),
              "ns_per_glyph");
}

// Looks up names[i % names.size()] in a map that already holds 200 textures.
void run_lookups(benchmark::State &state, const std::vector<std::string> &names) {
    Assets assets;
    Renderer r("dummy");
    if (!r.ctx) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (int i = 0; i < 200; ++i) {
        const std::string other = "sprites/world/tile_" + std::to_string(i) + ".png";
        lookup_texture_no_fallback(r.ctx, other.c_str());
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup_texture_no_fallback(r.ctx, names[i++ % names.size()].c_str()));
    }
    state.counters["ns_per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LookupTexture_RunOfOneName(benchmark::State &state) { run_lookups(state, {"sprites/characters/hero_walk.png"}); }
// Baseline: the name changes every time, so every lookup hashes and searches.
void BM_LookupTexture_NameChangesEveryTime(benchmark::State &state) {
    run_lookups(state, {"sprites/characters/hero_walk.png", "sprites/characters/hero_jump.png"});
}

}  // namespace

BENCHMARK(BM_LookupTexture_RunOfOneName);
BENCHMARK(BM_LookupTexture_NameChangesEveryTime);
BENCHMARK(BM_DecodeSprites);
BENCHMARK(BM_ExecuteSprites_NullBackend);
BENCHMARK(BM_ExecuteSprites_Software);
BENCHMARK(BM_ExecuteSprites_OpenGL);
BENCHMARK(BM_ExecuteSprites_OpenGLBatched);
BENCHMARK(BM_ExecuteLabels_NullBackend);

BENCHMARK_MAIN();

#include "tests/render/render_fixture.h"

#include <SDL.h>
#include <lodepng.h>

#include <cstdlib>

#include "config/metadata.h"
#include "render/draw.h"
#include "render/image.h"
#include "stream/queue.h"
#include "stream/scene_text.h"

namespace mlk_test {

namespace {

void write_image(const TempDir &dir, const std::string &relative, int w, int h, const std::vector<uint8_t> &rgba) {
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), static_cast<unsigned>(w), static_cast<unsigned>(h)), 0u);
    dir.write(relative, std::string(reinterpret_cast<char *>(png), size));
    free(png);
}

}  // namespace

void write_test_sprites(const TempDir &dir) {
    std::vector<uint8_t> quad(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t *p = &quad[(y * 64 + x) * 4];
            const bool right = x >= 32;
            const bool bottom = y >= 32;
            p[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
            p[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
            p[2] = bottom ? 255 : 0;
            p[3] = 255;
        }
    }
    write_image(dir, "sprites/quad.png", 64, 64, quad);
    std::vector<uint8_t> half(32 * 32 * 4);
    for (size_t i = 0; i < half.size(); i += 4) {
        half[i] = half[i + 1] = half[i + 2] = 255;
        half[i + 3] = 128;
    }
    write_image(dir, "sprites/half.png", 32, 32, half);
}

RenderHarness::RenderHarness(const RenderOptions &options) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, options.driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ADD_FAILURE() << "video driver " << options.driver << ": " << SDL_GetError();
        return;
    }
    threadstream_init();
    copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
    write_test_sprites(game_);
    vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{game_.path()}, game_.path());
    cvar_renderer_fullscreen = 0;
    cvar_renderer_borderless = 0;
    cvar_renderer_start_headless = 1;
    cvar_renderer_vsync = 0;
    cvar_renderer_background_sleep = 0;
    cvar_game_metadata_hd = options.hd ? 1 : 0;
    cvar_game_metadata_highdpi = 0;
    cvar_game_metadata_allscreen = 0;
    cvar_game_metadata_allscreen_max_scale = 100;
    cvar_game_metadata_scale_quality = 0;
    ctx_ = render_context_new();
    if (!ctx_) {
        ADD_FAILURE() << "render_context_new: " << SDL_GetError();
        return;
    }
    draw_init(ctx_, game_.path().c_str());
    if (options.window_w > 0) {
        SDL_SetWindowSize(ctx_->window, options.window_w, options.window_h);
        render_context_update_sizes(ctx_);
    }
}

RenderHarness::~RenderHarness() {
    render_context_delete(ctx_);
    cvar_game_metadata_hd = 0;
    vfs_.reset();
    threadstream_quit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Threadstream *RenderHarness::assemble(const std::string &text) {
    Threadstream *s = threadstream_allocate();
    char *error = nullptr;
    if (!scene_text_assemble(text.c_str(), s, &error)) {
        ADD_FAILURE() << "scene does not assemble: " << (error ? error : "?");
    }
    SDL_free(error);
    return s;
}

int RenderHarness::render_scenes(const std::vector<std::string> &texts) {
    for (const auto &t : texts) {
        threadstreamqueue_putitem(ctx_->scene_queue, assemble(t));
    }
    const int catch_up = draw_render(ctx_);
    ctx_->frame_counter += 1;
    return catch_up;
}

void RenderHarness::render_scene(const std::string &text) { render_scenes({text}); }

void RenderHarness::render_again() {
    draw_render(ctx_);
    ctx_->frame_counter += 1;
}

Image RenderHarness::read_window() const {
    Image img;
    SDL_Texture *previous = SDL_GetRenderTarget(ctx_->renderer);
    SDL_SetRenderTarget(ctx_->renderer, nullptr);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(ctx_->renderer, &w, &h);
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    // Read the whole output, whatever logical size is set.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(ctx_->renderer, &lw, &lh);
    SDL_RenderSetLogicalSize(ctx_->renderer, 0, 0);
    SDL_RenderSetViewport(ctx_->renderer, nullptr);
    SDL_RenderSetScale(ctx_->renderer, 1.0f, 1.0f);
    if (SDL_RenderReadPixels(ctx_->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, img.rgba.data(), w * 4) != 0) {
        ADD_FAILURE() << "SDL_RenderReadPixels: " << SDL_GetError();
    }
    SDL_RenderSetLogicalSize(ctx_->renderer, lw, lh);
    SDL_SetRenderTarget(ctx_->renderer, previous);
    return img;
}

Image read_png(const std::string &path) {
    Image img;
    unsigned char *data = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&data, &w, &h, path.c_str()) != 0) {
        return img;
    }
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
    free(data);
    return img;
}

bool write_png(const std::string &path, const Image &image) {
    make_dirs(path.substr(0, path.rfind('/')));
    return lodepng_encode32_file(path.c_str(), image.rgba.data(), static_cast<unsigned>(image.width),
                                 static_cast<unsigned>(image.height)) == 0;
}

size_t count_differences(const Image &a, const Image &b, int tolerance) {
    if (a.width != b.width || a.height != b.height) {
        return static_cast<size_t>(-1);
    }
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        for (int c = 0; c < 4; ++c) {
            if (std::abs(static_cast<int>(a.rgba[i + c]) - static_cast<int>(b.rgba[i + c])) > tolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}

std::vector<std::string> render_drivers() { return {"dummy", "offscreen"}; }

}  // namespace mlk_test

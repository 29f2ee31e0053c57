/*
 * Builds a headless SDL render context for tests and drives it frame by frame. The constructor
 * forces the video driver, prepares a temporary game folder mounted as the virtual filesystem,
 * sets the cvars the context reads, then creates the context and its draw state. Text scenes are
 * assembled, queued on the context's scene queue and consumed by draw_render; read_window copies
 * the window's pixels out as RGBA.
 */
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

RenderHarness::RenderHarness(const RenderOptions &options) {
    // The override priority beats any driver hint from the environment, and it must be set before
    // the video subsystem starts.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, options.driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ADD_FAILURE() << "video driver " << options.driver << ": " << SDL_GetError();
        // Returning early leaves ctx_ null, which ok() reports.
        return;
    }
    threadstream_init();
    copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
    write_test_sprites(game_);
    vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{game_.path()}, game_.path());
    // These are set before render_context_new, as the context is created from them.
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
    // Only hd comes from the options, so it is put back; every other cvar is overwritten by the
    // next constructor.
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
    // The value draw_render returns is passed on unchanged, and frame_counter advances after each
    // iteration.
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
    // ABGR8888 with a pitch of w * 4 lays each pixel out as R, G, B, A bytes on little-endian
    // hosts, filling the buffer sized above.
    if (SDL_RenderReadPixels(ctx_->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, img.rgba.data(), w * 4) != 0) {
        ADD_FAILURE() << "SDL_RenderReadPixels: " << SDL_GetError();
    }
    SDL_RenderSetLogicalSize(ctx_->renderer, lw, lh);
    SDL_SetRenderTarget(ctx_->renderer, previous);
    return img;
}

std::vector<std::string> render_drivers() { return {"dummy", "offscreen"}; }

}  // namespace mlk_test

#include "render/render_context.h"

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"

extern "C" {

int32_t cvar_renderer_fullscreen = 0;
int32_t cvar_renderer_borderless = 0;
int32_t cvar_renderer_start_headless = 0;
int32_t cvar_renderer_vsync = 1;
uint32_t cvar_renderer_background_sleep = 50;

int register_renderer_cvars(void) {
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &cvar_renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.borderless", "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &cvar_renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &cvar_renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep",
                              "Milliseconds to sleep per frame when in the background (zero to disable)",
                              &cvar_renderer_background_sleep, 50);
}

static int is_portrait(void) {
    return cvar_game_metadata_orientation && SDL_strcmp(cvar_game_metadata_orientation, "portrait") == 0;
}

RenderContext *render_context_new(void) {
    Uint32 flags = cvar_renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (cvar_renderer_borderless) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    flags |= SDL_WINDOW_HIDDEN;

    auto *ctx = static_cast<RenderContext *>(SDL_calloc(1, sizeof(RenderContext)));
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->scene_queue = threadstreamqueue_create();
    ctx->event_queue = ctx->scene_queue ? threadstreamqueue_create() : nullptr;
    if (!ctx->event_queue) {
        render_context_delete(ctx);
        return nullptr;
    }
    if (is_portrait()) {
        SDL_SetHint(SDL_HINT_ORIENTATIONS, "Portrait");
        ctx->landscape = 0;
        ctx->canvas_w = 720;
        ctx->canvas_h = 1280;
    } else {
        SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeRight");
        ctx->landscape = 1;
        ctx->canvas_w = 1280;
        ctx->canvas_h = 720;
    }
    ctx->logical_w = ctx->canvas_w;
    ctx->logical_h = ctx->canvas_h;
    ctx->scale = 1.0f;
    ctx->texture_scale = 100;

    const char *title = cvar_game_metadata_gametitle ? cvar_game_metadata_gametitle : "";
    ctx->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ctx->canvas_w, ctx->canvas_h, flags);
    if (!ctx->window) {
        render_context_delete(ctx);
        return nullptr;
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    SDL_GetWindowSize(ctx->window, &ctx->created_w, &ctx->created_h);

    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    if (cvar_renderer_vsync) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!ctx->renderer) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!ctx->renderer) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, 0);
    }
    if (!ctx->renderer) {
        render_context_delete(ctx);
        return nullptr;
    }
    if (!cvar_renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
    }
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(ctx->renderer, &info);
    ctx->max_texture_w = info.max_texture_width ? info.max_texture_width : 2048;
    ctx->max_texture_h = info.max_texture_height ? info.max_texture_height : 2048;

    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", ctx->created_w, ctx->created_h, ctx->canvas_w, ctx->canvas_h);

    SDL_RenderSetLogicalSize(ctx->renderer, ctx->logical_w, ctx->logical_h);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    render_context_update_sizes(ctx);
    return ctx;
}

void render_context_update_sizes(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    ctx->logical_w = ctx->output_w = ctx->window_w = ctx->canvas_w;
    ctx->logical_h = ctx->output_h = ctx->window_h = ctx->canvas_h;
    ctx->scale = 1.0f;
    ctx->texture_scale = 100;
    ctx->letterbox_x = ctx->letterbox_y = 0;
    ctx->sizes_changed = 1;
    if (ctx->renderer) {
        SDL_RenderSetLogicalSize(ctx->renderer, ctx->canvas_w, ctx->canvas_h);
    }
}

void render_context_delete(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    if (ctx->renderer) {
        SDL_DestroyRenderer(ctx->renderer);
    }
    if (ctx->window) {
        SDL_DestroyWindow(ctx->window);
    }
    renderstream_queue_scene(ctx->retained_scene);
    threadstreamqueue_unref(ctx->scene_queue);
    threadstreamqueue_unref(ctx->event_queue);
    SDL_free(ctx->screenshot_dir);
    SDL_free(ctx);
}

}  // extern "C"

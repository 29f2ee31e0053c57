#include "render/draw.h"

#include "host/pacing.h"
#include "stream/event_batch.h"

namespace {

void on_polled_event(const SDL_Event *e, void *ud) {
    auto *ctx = static_cast<RenderContext *>(ud);
    pacing_handle_app_event(e);
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED && e->window.windowID == ctx->window_id) {
        SDL_AtomicSet(&atomic_resize_occurred, 1);
        render_context_update_sizes(ctx);
    }
}

// Presenting paces the loop only where something waits for a vertical blank.
// Where nothing does (no display, vsync refused or off) the loop would spin a
// core redrawing the same picture, so it waits out the rest of a display
// refresh instead. Where presenting did wait, that time has already passed.
void limit_frame_rate(RenderContext *ctx) {
    static uint64_t last_present = 0;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    int refresh = 60;
    SDL_DisplayMode mode;
    if (ctx->window && SDL_GetWindowDisplayMode(ctx->window, &mode) == 0 && mode.refresh_rate > 0) {
        refresh = mode.refresh_rate;
    }
    const uint64_t interval = freq / static_cast<uint64_t>(refresh);
    const uint64_t now = SDL_GetPerformanceCounter();
    if (last_present != 0 && now - last_present < interval) {
        const uint64_t wait_ms = (interval - (now - last_present)) * 1000 / freq;
        if (wait_ms > 1) {
            SDL_Delay(static_cast<Uint32>(wait_ms - 1));
        }
    }
    last_present = SDL_GetPerformanceCounter();
}

}  // namespace

extern "C" {

void draw_init(RenderContext *ctx, const char *base_dir) {
    if (!ctx) {
        return;
    }
    SDL_free(ctx->screenshot_dir);
    ctx->screenshot_dir = base_dir ? SDL_strdup(base_dir) : nullptr;
    ctx->grid_set = 0;
}

int draw_iteration(RenderContext *ctx) {
    if (!ctx) {
        return 0;
    }
    Threadstream *batch = eventbatch_poll(on_polled_event, ctx);
    if (batch) {
        threadstreamqueue_putitem(ctx->event_queue, batch);
    }

    const int n = threadstreamqueue_getcount(ctx->scene_queue);
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    SDL_SetRenderTarget(ctx->renderer, nullptr);

    int catch_up = 0;
    if (n > 0) {
        threadstream_free(ctx->retained_scene);
        ctx->retained_scene = nullptr;
        for (int i = 0; i < n; ++i) {
            Threadstream *scene = threadstreamqueue_getitem(ctx->scene_queue);
            if (!scene) {
                break;
            }
            if (ctx->retained_scene) {
                threadstream_free(ctx->retained_scene);
                ++catch_up;
            }
            ctx->retained_scene = scene;
        }
        if (ctx->retained_scene) {
            ctx->retained_scene->read_pos = 0;
        }
    }
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);
    if (ctx->keyboard_focus == 0 && cvar_renderer_background_sleep != 0) {
        SDL_Delay(cvar_renderer_background_sleep);
    } else {
        limit_frame_rate(ctx);
    }

    ctx->frame_counter += 1;
    SDL_AtomicSet(&ctx->render_fps, static_cast<int>(fps_iteration(&ctx->fps_counter)));
    return catch_up;
}

}  // extern "C"

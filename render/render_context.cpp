/*
 * Builds, repairs and tears down the render thread's window, renderer and shared textures, all
 * held in one RenderContext. render_context_new picks window flags and canvas orientation from
 * game metadata and renderer cvars and creates the window hidden. It then tries renderers in turn
 * and creates the fallback texture, font map and default font in that order, failing as a whole if
 * any of them is missing. render_context_update_sizes recomputes canvas sizes, both when called
 * and from an event watch as size changes are queued. The recover calls rebuild textures after the
 * renderer loses them, and render_context_delete releases everything, including a context that
 * render_context_new abandoned part way.
 */
#include "render/render_context.h"

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "render/draw_backend.h"
#include "render/font_atlas.h"
#include "render/image.h"
#include "render/measure.h"
#include "render/sizes.h"
#include "util/stage_clock.h"

extern "C" {

int32_t cvar_renderer_fullscreen = 0;
int32_t cvar_renderer_borderless = 0;
int32_t cvar_renderer_start_headless = 0;
int32_t cvar_renderer_vsync = 1;
uint32_t cvar_renderer_background_sleep = 50;

// The && chain stops at the first registration that fails and returns 0; the last argument of each
// call is the default, matching the initialisers above.
int register_renderer_cvars(void) {
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &cvar_renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.borderless", "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &cvar_renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &cvar_renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep",
                              "Milliseconds to sleep per frame when in the background (zero to disable)",
                              &cvar_renderer_background_sleep, 50);
}

SDL_Texture *render_context_make_fallback_texture(SDL_Renderer *renderer) {
    const int size = 256;
    auto *pixels = static_cast<Uint32 *>(SDL_malloc(size * size * 4));
    if (!pixels) {
        SDL_OutOfMemory();
        return nullptr;
    }
    // 0xAABBGGRR in ABGR8888.
    const Uint32 white = 0xFFFFFFFFu;
    const Uint32 black = 0xFF000000u;
    const Uint32 red = 0xFF0000FFu;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Cells are 16 pixels wide, with columns shifted by one. Column 0 stays in cell 0 and
            // columns 1 to 16 form the next cell, so pixel (5, 20) sums 1 + 1 = 2 and is black.
            // The one-pixel edge is then painted red.
            const bool odd = ((y / 16) + ((x + 15) / 16)) % 2 == 1;
            Uint32 p = odd ? white : black;
            if (x == 0 || y == 0 || x == size - 1 || y == size - 1) {
                p = red;
            }
            pixels[y * size + x] = p;
        }
    }
    // If the upload fails, the texture is destroyed and null is returned; the pixel buffer is
    // freed either way, since the upload copies it into the texture.
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        if (SDL_UpdateTexture(t, nullptr, pixels, size * 4) != 0) {
            SDL_DestroyTexture(t);
            t = nullptr;
        }
    }
    SDL_free(pixels);
    return t;
}

// Entries and their managed copies stay, so the next use makes the texture again.
static void drop_texture_of_kind(NameMapNode *node, void *kind) {
    auto *e = reinterpret_cast<TextureEntry *>(node);
    if (e->kind == *static_cast<const int32_t *>(kind) && e->texture) {
        SDL_DestroyTexture(e->texture);
        e->texture = nullptr;
    }
}

// &kind stays valid because name_map_for_each returns before this call ends.
static void drop_textures(NameMap *map, int32_t kind) { name_map_for_each(map, drop_texture_of_kind, &kind); }

static int is_portrait(void) {
    // Only the exact string portrait selects portrait; null or any other value means landscape.
    return cvar_game_metadata_orientation && SDL_strcmp(cvar_game_metadata_orientation, "portrait") == 0;
}

static void set_window_icon(SDL_Window *window) {
    if (!cvar_game_metadata_icon || !*cvar_game_metadata_icon) {
        return;
    }
    int w = 0;
    int h = 0;
    void *pixels = load_image(cvar_game_metadata_icon, &w, &h);
    if (!pixels) {
        return;
    }
    // The surface borrows the decoded buffer instead of copying it, so the surface is freed before
    // the pixels; a failed load or surface leaves the window without an icon.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    free_image(pixels);
}

// SDL rescales every mouse position to the renderer's logical size as the
// event is queued, before this thread polls it. In hd that size is the output
// size, so the rescaling only turns window coordinates into output pixels;
// but after a size change and until the sizes are recomputed, motion queued
// behind the change would be rescaled by the old size and reach the game
// stretched. So the sizes follow a change the moment it is queued, when that
// happens on this thread (it does for every change the window system or this
// thread makes); polling the change recomputes them again in any case.
static int SDLCALL follow_queued_size_change(void *userdata, SDL_Event *e) {
    auto *ctx = static_cast<RenderContext *>(userdata);
    // Only size changes of this context's own window count; events for other windows pass
    // untouched.
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        e->window.windowID == ctx->window_id && SDL_ThreadID() == ctx->owner_thread) {
        render_context_update_sizes(ctx);
    }
    return 1;
}

RenderContext *render_context_new(void) {
    // The window starts hidden and is shown only once a renderer exists, unless start_headless
    // keeps it hidden.
    Uint32 flags = cvar_renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (cvar_renderer_borderless) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    flags |= SDL_WINDOW_HIDDEN;
    // High-DPI output is requested only when the game declares both hd and highdpi.
    const bool highdpi = cvar_game_metadata_hd && cvar_game_metadata_highdpi;
    if (highdpi) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }

    // calloc zeroes every field, so render_context_delete can run on a context that stopped part
    // way.
    auto *ctx = static_cast<RenderContext *>(SDL_calloc(1, sizeof(RenderContext)));
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->backend = &draw_backend_sdl;
    ctx->owner_thread = SDL_ThreadID();
    ctx->scene_queue = threadstreamqueue_create();
    // The event queue is made only after the scene queue, so one null check covers both.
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
    ctx->sizes.logical_w = ctx->canvas_w;
    ctx->sizes.logical_h = ctx->canvas_h;
    ctx->sizes.scale = 1.0f;
    ctx->sizes.texture_scale = 100;

    const int32_t q = cvar_game_metadata_scale_quality;
    // Scale quality values 1 and 2 pass through; any other value, negatives included, becomes 0.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, q == 1 ? "1" : (q == 2 ? "2" : "0"));

    SDL_Rect display;
    int32_t req_w = ctx->canvas_w;
    int32_t req_h = ctx->canvas_h;
    // When the bounds of display 0 cannot be read, the window asks for the canvas size as it is.
    if (SDL_GetDisplayBounds(0, &display) == 0) {
        render_requested_window_size(ctx->canvas_w, ctx->canvas_h, display.w, display.h, &req_w, &req_h);
    }

    // Line method 3 is the first choice; it changes to 2 only for the last renderer attempt below.
    SDL_SetHint(SDL_HINT_RENDER_LINE_METHOD, "3");
    const char *title = cvar_game_metadata_gametitle ? cvar_game_metadata_gametitle : "";
    ctx->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0), req_w, req_h, flags);
    if (!ctx->window) {
        render_context_delete(ctx);
        return nullptr;
    }
    stage_clock_mark("window");
    ctx->window_id = SDL_GetWindowID(ctx->window);
    SDL_GetWindowSize(ctx->window, &ctx->created_w, &ctx->created_h);
    set_window_icon(ctx->window);

    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    // Renderers are tried from most to least demanding: accelerated with vsync (only when the cvar
    // asks for it), then accelerated, then whatever SDL offers.
    if (cvar_renderer_vsync) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!ctx->renderer) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!ctx->renderer) {
        // What is left is usually the software renderer, whose geometry lines
        // vanish when the canvas is scaled below one pixel per point: let it
        // draw lines as lines.
        SDL_SetHint(SDL_HINT_RENDER_LINE_METHOD, "2");
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, 0);
    }
    if (!ctx->renderer) {
        render_context_delete(ctx);
        return nullptr;
    }
    if (!cvar_renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
    }
    // The first presented frame is black, before any scene arrives.
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(ctx->renderer, &info);
    // A renderer that reports no limit (0) is treated as 2048 on each side.
    ctx->max_texture_w = info.max_texture_width ? info.max_texture_width : 2048;
    ctx->max_texture_h = info.max_texture_height ? info.max_texture_height : 2048;
    // The logical size starts as the window's actual size, which can differ from the size
    // requested.
    SDL_GetWindowSize(ctx->window, &ctx->sizes.logical_w, &ctx->sizes.logical_h);

    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", ctx->created_w, ctx->created_h, req_w, req_h);
    log_info("Render", "Fullscreen Desktop mode: %s", (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP ? "yes" : "no");
    log_info("Render", "Allow HighDPI: %s", highdpi ? "yes" : "no");
    log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", ctx->max_texture_w, ctx->max_texture_h,
             info.max_texture_width, info.max_texture_height);
    // The canvas the game draws on, whatever size the window came out.
    log_info("Render", "Logical render size: %dx%d", ctx->canvas_w, ctx->canvas_h);

    ctx->fallback_texture = render_context_make_fallback_texture(ctx->renderer);
    // Each step runs only when the one before it succeeded, so a null default_font covers all
    // three failures.
    const int have_font_map = ctx->fallback_texture && font_map_allocate(&ctx->font_map);
    stage_clock_mark("renderer");
    ctx->default_font = have_font_map ? fontatlas_new(ctx->renderer, RENDER_DEFAULT_FONT) : nullptr;
    if (!ctx->default_font) {
        render_context_delete(ctx);
        return nullptr;
    }
    stage_clock_mark("default_font");

    // Runs of sprites from one texture go to the renderer as one geometry call.
    // The software renderer draws copies and triangles with different pixel
    // rules, so there copies stay copies and pictures do not change.
    if (!info.name || SDL_strcmp(info.name, "software") != 0) {
        // If the batched backend cannot be made, the plain SDL backend set above stays in use.
        ctx->owned_backend = draw_backend_batched_new();
        if (ctx->owned_backend) {
            ctx->backend = ctx->owned_backend;
        }
    }

    SDL_RenderSetLogicalSize(ctx->renderer, ctx->sizes.logical_w, ctx->sizes.logical_h);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    // This sets the logical size again from the computed sizes, replacing the window size set just
    // above.
    render_context_update_sizes(ctx);
    // Added after the renderer's own watch, so it runs after SDL has seen the change.
    SDL_AddEventWatch(follow_queued_size_change, ctx);
    return ctx;
}

void render_context_update_sizes(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    RenderSizeInput in;
    in.hd = cvar_game_metadata_hd;
    in.allscreen = cvar_game_metadata_allscreen;
    in.allscreen_max_scale = cvar_game_metadata_allscreen_max_scale;
    in.canvas_w = ctx->canvas_w;
    in.canvas_h = ctx->canvas_h;
    // Window and output sizes are queried only in hd mode; otherwise they stay 0.
    in.window_w = in.window_h = in.output_w = in.output_h = 0;
    if (in.hd) {
        if (ctx->window) {
            SDL_GetWindowSize(ctx->window, &in.window_w, &in.window_h);
        }
        if (ctx->renderer) {
            SDL_GetRendererOutputSize(ctx->renderer, &in.output_w, &in.output_h);
        }
    }
    // The sizes are computed into a copy, so ctx->sizes is only ever replaced as a whole.
    CanvasSizes out = ctx->sizes;
    if (!render_compute_sizes(&in, &out)) {
        return;  // minimised: keep the last sizes
    }
    ctx->sizes = out;
    // generation rises on each successful recompute, so a reader holding an older value can tell
    // that the sizes changed.
    ctx->sizes.generation += 1;
    ctx->sizes.window_id = ctx->window_id;
    if (ctx->renderer) {
        // In hd mode the logical size is the output size, so drawing is in output pixels;
        // otherwise it is the fixed canvas.
        if (in.hd) {
            SDL_RenderSetLogicalSize(ctx->renderer, out.output_w, out.output_h);
        } else {
            SDL_RenderSetLogicalSize(ctx->renderer, ctx->canvas_w, ctx->canvas_h);
        }
    }
}

void render_context_recover_render_targets(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    // Only the screen target and textures of the render-target kind go; image textures are left in
    // place.
    if (ctx->screen_target) {
        SDL_DestroyTexture(ctx->screen_target);
        ctx->screen_target = nullptr;
    }
    drop_textures(&ctx->texture_map, TEXTURE_KIND_RENDER_TARGET);
}

void render_context_recover_textures(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    // Each shared resource is rebuilt only if it existed, so a context that never had one does not
    // gain it here; a failed rebuild leaves a null and is logged.
    if (ctx->fallback_texture) {
        SDL_DestroyTexture(ctx->fallback_texture);
        ctx->fallback_texture = render_context_make_fallback_texture(ctx->renderer);
        if (!ctx->fallback_texture) {
            log_error("Render", "Failed to recreate the checkerboard fallback texture!");
        }
    }
    if (ctx->default_font) {
        fontatlas_delete(ctx->default_font);
        ctx->default_font = fontatlas_new(ctx->renderer, RENDER_DEFAULT_FONT);
        if (!ctx->default_font) {
            log_error("Render", "Failed to recreate the fallback font!");
        }
    }
    if (ctx->font_map.buckets) {
        font_map_delete(&ctx->font_map);
        if (!font_map_allocate(&ctx->font_map)) {
            log_error("Render", "Failed to recreate the font cache!");
        }
    }
    drop_textures(&ctx->texture_map, TEXTURE_KIND_IMAGE);
}

void render_context_delete(RenderContext *ctx) {
    if (!ctx) {
        return;
    }
    // The watch is removed first, so no queued size change reaches a context that is being torn
    // down.
    SDL_DelEventWatch(follow_queued_size_change, ctx);
    // Textures and fonts are destroyed before their renderer, and the renderer before its window.
    font_map_delete(&ctx->font_map);
    texture_map_delete_all(ctx);
    // Sizes registered for this context's textures are forgotten along with it.
    measure_sprite_reset();
    cursor_map_delete(&ctx->cursor_map);
    fontatlas_delete(ctx->default_font);
    if (ctx->fallback_texture) {
        SDL_DestroyTexture(ctx->fallback_texture);
    }
    if (ctx->screen_target) {
        SDL_DestroyTexture(ctx->screen_target);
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
    SDL_free(ctx->targets_to_save);
    SDL_free(ctx->screenshot_dir);
    for (int32_t i = 0; i < ctx->command_line_shot_count; ++i) {
        SDL_free(ctx->command_line_shots[i]);
    }
    SDL_free(ctx->command_line_shots);
    SDL_free(ctx->overlay_text);
    draw_backend_batched_delete(ctx->owned_backend);
    SDL_free(ctx);
}

}  // extern "C"

#include "host/sim_tick.h"

#include <mruby.h>
#include <mruby/string.h>

#include "bindings/ruby_util.h"
#include "host/engine.h"
#include "net/http.h"
#include "stream/event_batch.h"

namespace {

uint32_t next_fps_report = 1000;

void handle_event(EngineContext *ctx, RenderContext *rc, const SDL_Event *e) {
    switch (e->type) {
    case SDL_QUIT:
        ctx->window_quit = 1;
        break;
    case SDL_WINDOWEVENT:
        if (!rc || e->window.windowID != rc->window_id) {
            break;
        }
        switch (e->window.event) {
        case SDL_WINDOWEVENT_ENTER: rc->mouse_focus = 1; break;
        case SDL_WINDOWEVENT_LEAVE: rc->mouse_focus = 0; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: rc->keyboard_focus = 1; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: rc->keyboard_focus = 0; break;
        default: break;
        }
        break;
    default:
        break;
    }
}

void drain_events(EngineContext *ctx, RenderContext *rc) {
    if (!rc) {
        return;
    }
    while (Threadstream *batch = threadstreamqueue_getitem(rc->event_queue)) {
        uint64_t n = eventbatch_read_count(batch);
        SDL_Event e;
        for (uint64_t i = 0; i < n && eventbatch_next(batch, &e); ++i) {
            handle_event(ctx, rc, &e);
        }
        threadstream_free(batch);
    }
}

void report_frame_rates(EngineContext *ctx, RenderContext *rc) {
    const unsigned sim_fps = fps_iteration(&ctx->sim_fps_counter);
    const unsigned render_fps = rc ? static_cast<unsigned>(SDL_AtomicGet(&rc->render_fps)) : 0;
    const uint32_t now = SDL_GetTicks();
    if (now >= next_fps_report) {
        log_spam("Engine", "Simulation fps: %u", sim_fps);
        log_spam("Render", "Render fps: %u", render_fps);
        next_fps_report += 1000;
    }
}

}  // namespace

extern "C" {

void simulation_deliver_logs(void) {
    LogEntry *entries = log_get_entries();
    if (!entries) {
        return;
    }
    EngineContext *ctx = &engine_context;
    if (ctx->mrb && !mrb_nil_p(ctx->runtime)) {
        mrb_state *mrb = ctx->mrb;
        for (LogEntry *e = entries; e; e = e->next) {
            int ai = mrb_gc_arena_save(mrb);
            mrb_value args[4] = {
                mrb_int_value(mrb, e->level),
                mrb_int_value(mrb, e->ticks),
                mrb_str_new_cstr(mrb, e->subsystem),
                mrb_str_new_cstr(mrb, e->message),
            };
            mlk_ruby_call(mrb, ctx->runtime, "new_log_entry", 4, args, nullptr);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    log_publish_async(entries);
}

int simulation_tick(void) {
    EngineContext *ctx = &engine_context;
    RenderContext *rc = render_context;
    if (SDL_AtomicGet(&sleep_occurred_flag)) {
        return 1;
    }
    if (!renderstream_begin_scene()) {
        return 0;
    }
    report_frame_rates(ctx, rc);
    mrb_state *mrb = ctx->mrb;
    const int ai = mrb ? mrb_gc_arena_save(mrb) : 0;

    drain_events(ctx, rc);

    if (mrb) {
        game_tick(ctx);
    }

    renderstream_end_scene(rc ? rc->scene_queue : nullptr, 1);
    http_tick();

    int quit = 0;
    if (mrb) {
        mrb_value q = mlk_ruby_call(mrb, ctx->runtime, "quit_requested?", 0, nullptr, nullptr);
        quit = mrb_test(q) ? 1 : 0;
    }
    simulation_deliver_logs();
    if (mrb) {
        mrb_gc_arena_restore(mrb, ai);
    }
    return (ctx->window_quit || quit) ? 0 : 1;
}

}  // extern "C"

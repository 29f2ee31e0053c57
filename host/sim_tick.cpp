#include "host/sim_tick.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include <initializer_list>

#include "audio/audio_bridge.h"
#include "bindings/ruby_util.h"
#include "config/metadata.h"
#include "host/controllers.h"
#include "host/engine.h"
#include "host/hot_reload.h"
#include "net/http.h"
#include "util/convert.h"
#include "stream/event_batch.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"

namespace {

uint32_t next_fps_report = 1000;

struct Finger {
    SDL_TouchID touch_id;
    SDL_FingerID finger_id;
    int32_t id;
    Finger *prev;
    Finger *next;
};

// Method and collection names, interned on first use.
// Interned at the start of every walk: a few dozen symbol lookups per tick,
// and never a symbol of another interpreter.
struct Names {
    mrb_sym passes, take_screenshot, pixel_arrays, target, render_transient, render_width, render_height;
    mrb_sym background_color, clear_before_render, primitives, draw_solid, draw_border, draw_sprite, draw_label;
    mrb_sym draw_line, draw_primitive, draw_screenshots, primitive_marker, as_hash, hash_ivar, sprite, label, line;
    mrb_sym collections[16];
};
Names names;

const char *const kCollections[16] = {"solids", "static_solids", "sprites", "static_sprites", "primitives",
                                      "static_primitives", "labels", "static_labels", "lines", "static_lines",
                                      "borders", "static_borders", "debug", "static_debug", "reserved",
                                      "static_reserved"};

void intern_names(mrb_state *mrb) {
    names.passes = mrb_intern_lit(mrb, "passes");
    names.take_screenshot = mrb_intern_lit(mrb, "take_screenshot");
    names.pixel_arrays = mrb_intern_lit(mrb, "pixel_arrays");
    names.target = mrb_intern_lit(mrb, "target");
    names.render_transient = mrb_intern_lit(mrb, "render_transient");
    names.render_width = mrb_intern_lit(mrb, "render_width");
    names.render_height = mrb_intern_lit(mrb, "render_height");
    names.background_color = mrb_intern_lit(mrb, "background_color");
    names.clear_before_render = mrb_intern_lit(mrb, "clear_before_render");
    names.primitives = mrb_intern_lit(mrb, "primitives");
    names.draw_solid = mrb_intern_lit(mrb, "draw_solid");
    names.draw_border = mrb_intern_lit(mrb, "draw_border");
    names.draw_sprite = mrb_intern_lit(mrb, "draw_sprite");
    names.draw_label = mrb_intern_lit(mrb, "draw_label");
    names.draw_line = mrb_intern_lit(mrb, "draw_line");
    names.draw_primitive = mrb_intern_lit(mrb, "draw_primitive");
    names.draw_screenshots = mrb_intern_lit(mrb, "draw_screenshots");
    names.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    names.as_hash = mrb_intern_lit(mrb, "as_hash");
    names.hash_ivar = mrb_intern_lit(mrb, "@hash");
    names.sprite = mrb_intern_lit(mrb, "sprite");
    names.label = mrb_intern_lit(mrb, "label");
    names.line = mrb_intern_lit(mrb, "line");
    for (int i = 0; i < 16; ++i) {
        names.collections[i] = mrb_intern_cstr(mrb, kCollections[i]);
    }
}

mrb_value call(EngineContext *ctx, const char *method, std::initializer_list<mrb_value> args = {}) {
    return mlk_ruby_call(ctx->mrb, ctx->runtime, method, static_cast<mrb_int>(args.size()), args.begin(), nullptr);
}

mrb_value call_sym(EngineContext *ctx, mrb_value receiver, mrb_sym method, std::initializer_list<mrb_value> args = {}) {
    return mlk_ruby_call_sym(ctx->mrb, receiver, method, static_cast<mrb_int>(args.size()), args.begin(), nullptr);
}

mrb_value int_value(mrb_state *mrb, int64_t v) { return mrb_int_value(mrb, static_cast<mrb_int>(v)); }

void report_frame_rates(EngineContext *ctx, RenderContext *rc) {
    const unsigned sim_fps = fps_iteration(&ctx->sim_fps_counter);
    const unsigned render_fps = rc ? static_cast<unsigned>(SDL_AtomicGet(&rc->render_fps)) : 0;
    const uint32_t now = SDL_GetTicks();
    if (now >= next_fps_report) {
        log_spam("Engine", "Simulation fps: %u", sim_fps);
        log_spam("Render", "Render fps: %u", render_fps);
        next_fps_report += 1000;
    }
    if (ctx->mrb) {
        call(ctx, "current_fps", {int_value(ctx->mrb, sim_fps), int_value(ctx->mrb, render_fps)});
    }
}

// --- fingers -----------------------------------------------------------------

Finger *find_finger(RenderContext *rc, SDL_TouchID touch, SDL_FingerID finger) {
    for (Finger *f = static_cast<Finger *>(rc->touch_fingers); f; f = f->next) {
        if (f->touch_id == touch && f->finger_id == finger) {
            return f;
        }
    }
    return nullptr;
}

void touch_to_canvas(const RenderContext *rc, float fx, float fy, int *x, int *y) {
    const float px = static_cast<float>(mlk_f2i(static_cast<float>(rc->output_w) * fx));
    const float py = static_cast<float>(mlk_f2i(static_cast<float>(rc->output_h) * fy));
    simulation_window_to_canvas(rc, px, py, x, y);
}

void finger_event(EngineContext *ctx, RenderContext *rc, const SDL_TouchFingerEvent &e, Uint32 type) {
    mrb_state *mrb = ctx->mrb;
    int x = 0, y = 0;
    touch_to_canvas(rc, e.x, e.y, &x, &y);
    if (type == SDL_FINGERDOWN) {
        auto *f = static_cast<Finger *>(SDL_calloc(1, sizeof(Finger)));
        if (!f) {
            return;
        }
        f->touch_id = e.touchId;
        f->finger_id = e.fingerId;
        f->id = rc->touch_last_id < 0 || rc->touch_last_id == INT32_MAX ? 1 : rc->touch_last_id + 1;
        rc->touch_last_id = f->id;
        f->next = static_cast<Finger *>(rc->touch_fingers);
        if (f->next) f->next->prev = f;
        rc->touch_fingers = f;
        call(ctx, "finger_down", {int_value(mrb, f->id), int_value(mrb, x), int_value(mrb, y)});
        if (!rc->touch_mouse_finger) {
            rc->touch_mouse_finger = f;
            call(ctx, "mouse_move", {int_value(mrb, x), int_value(mrb, y)});
            call(ctx, "mouse_button_pressed", {int_value(mrb, 1)});
        }
        return;
    }
    Finger *f = find_finger(rc, e.touchId, e.fingerId);
    if (!f) {
        return;
    }
    if (type == SDL_FINGERUP) {
        if (rc->touch_mouse_finger == f) {
            rc->touch_mouse_finger = nullptr;
            call(ctx, "mouse_button_up", {int_value(mrb, 1)});
        }
        call(ctx, "finger_up", {int_value(mrb, f->id)});
        if (f->prev) f->prev->next = f->next; else rc->touch_fingers = f->next;
        if (f->next) f->next->prev = f->prev;
        SDL_free(f);
        return;
    }
    if (rc->touch_mouse_finger == f) {
        call(ctx, "mouse_move", {int_value(mrb, x), int_value(mrb, y)});
    }
    call(ctx, "finger_move", {int_value(mrb, f->id), int_value(mrb, x), int_value(mrb, y)});
}

void drain_events(EngineContext *ctx, RenderContext *rc) {
    if (!rc) {
        return;
    }
    static uint32_t corrupt_counter = 0;
    while (Threadstream *batch = threadstreamqueue_getitem(rc->event_queue)) {
        const uint64_t n = eventbatch_read_count(batch);
        if (batch->error) {
            log_limited(&corrupt_counter, "Engine", LOG_LEVEL_ERROR, "An event batch is shorter than its count says; it is dropped.");
        }
        SDL_Event e;
        for (uint64_t i = 0; i < n && eventbatch_next(batch, &e); ++i) {
            const int ai = ctx->mrb ? mrb_gc_arena_save(ctx->mrb) : 0;
            simulation_handle_event(ctx, rc, &e);
            if (ctx->mrb) mrb_gc_arena_restore(ctx->mrb, ai);
        }
        threadstream_free(batch);
    }
}

// --- scene collection ----------------------------------------------------------

struct DispatchArgs {
    EngineContext *ctx;
    mrb_value element;
    int kind;  // 0 sprite, 1 label, 2 line
};

bool is_open_entity(EngineContext *ctx, mrb_value v) {
    return mrb_type(ctx->open_entity_class) == MRB_TT_CLASS && mrb_obj_is_kind_of(ctx->mrb, v, mrb_class_ptr(ctx->open_entity_class));
}

bool is_strict_entity(EngineContext *ctx, mrb_value v) {
    return mrb_type(ctx->strict_entity_class) == MRB_TT_CLASS &&
           mrb_obj_is_kind_of(ctx->mrb, v, mrb_class_ptr(ctx->strict_entity_class));
}

// Runs under protection: anything here may call Ruby.
mrb_value dispatch_protected(mrb_state *mrb, void *ud) {
    auto *a = static_cast<DispatchArgs *>(ud);
    EngineContext *ctx = a->ctx;
    mrb_value v = a->element;
    if (mrb_array_p(v)) {
        const mrb_sym m = a->kind == 0 ? names.draw_sprite : (a->kind == 1 ? names.draw_label : names.draw_line);
        mlk_funcall(mrb, ctx->runtime, m, 1, &v);
        return mrb_nil_value();
    }
    if (a->kind == 0) {
        if (is_strict_entity(ctx, v)) {
            threadstream_pack_sprite_strict_entity(mrb, v);
        } else if (is_open_entity(ctx, v)) {
            mrb_value h = mrb_iv_get(mrb, v, names.hash_ivar);
            if (mrb_hash_p(h)) threadstream_pack_sprite_hash(mrb, h);
        } else {
            threadstream_pack_sprite_object(mrb, v);
        }
        return mrb_nil_value();
    }
    if (is_open_entity(ctx, v)) {
        mrb_value h = mrb_funcall_argv(mrb, v, names.as_hash, 0, nullptr);
        if (mrb_hash_p(h)) {
            if (a->kind == 1) threadstream_pack_label_hash(mrb, h); else threadstream_pack_line_hash(mrb, h);
        }
        return mrb_nil_value();
    }
    if (a->kind == 1) threadstream_pack_label_object(mrb, v); else threadstream_pack_line_object(mrb, v);
    return mrb_nil_value();
}

void dispatch_typed(EngineContext *ctx, mrb_value v, int kind) {
    // Hashes are packed without calling into Ruby, so they need no protection.
    if (mrb_hash_p(v)) {
        if (kind == 0) threadstream_pack_sprite_hash(ctx->mrb, v);
        else if (kind == 1) threadstream_pack_label_hash(ctx->mrb, v);
        else threadstream_pack_line_hash(ctx->mrb, v);
        return;
    }
    DispatchArgs a{ctx, v, kind};
    int raised = 0;
    mrb_value exc = mlk_ruby_protect(ctx->mrb, dispatch_protected, &a, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(ctx->mrb, exc);
        SDL_Log("%s", text ? text : "");
        SDL_free(text);
    }
}

void dispatch_primitive(EngineContext *ctx, mrb_value v) {
    if (mrb_hash_p(v)) {
        int raised = 0;
        mrb_value marker = mlk_ruby_call_sym(ctx->mrb, v, names.primitive_marker, 0, nullptr, &raised);
        if (!raised && mrb_symbol_p(marker)) {
            const mrb_sym m = mrb_symbol(marker);
            if (m == names.sprite) return dispatch_typed(ctx, v, 0);
            if (m == names.label) return dispatch_typed(ctx, v, 1);
            if (m == names.line) return dispatch_typed(ctx, v, 2);
        }
    }
    call_sym(ctx, ctx->runtime, names.draw_primitive, {v});
}

void walk_collection(EngineContext *ctx, int index, mrb_value collection) {
    if (!mrb_array_p(collection)) {
        return;
    }
    mrb_state *mrb = ctx->mrb;
    // The length is read again every time: Ruby draw methods may change the collection.
    for (mrb_int i = 0; i < RARRAY_LEN(collection); ++i) {
        mrb_value v = RARRAY_PTR(collection)[i];
        if (mrb_nil_p(v)) {
            continue;
        }
        const int ai = mrb_gc_arena_save(mrb);
        switch (index) {
        case 0: case 1: call_sym(ctx, ctx->runtime, names.draw_solid, {v}); break;
        case 2: case 3: dispatch_typed(ctx, v, 0); break;
        case 4: case 5: dispatch_primitive(ctx, v); break;
        case 6: case 7: dispatch_typed(ctx, v, 1); break;
        case 8: case 9: dispatch_typed(ctx, v, 2); break;
        case 10: case 11: call_sym(ctx, ctx->runtime, names.draw_border, {v}); break;
        default: dispatch_primitive(ctx, v); break;  // debug, reserved
        }
        mrb_gc_arena_restore(mrb, ai);
    }
}

void pack_pass_header(EngineContext *ctx, mrb_value pass) {
    mrb_state *mrb = ctx->mrb;
    Threadstream *s = current_scene_stream;
    mrb_value target = call_sym(ctx, ctx->runtime, names.target, {pass});
    mrb_value transient = call_sym(ctx, ctx->runtime, names.render_transient, {pass});
    mrb_value width = call_sym(ctx, ctx->runtime, names.render_width, {pass});
    mrb_value height = call_sym(ctx, ctx->runtime, names.render_height, {pass});
    mrb_value color = mrb_nil_p(pass) ? mrb_nil_value() : call_sym(ctx, pass, names.background_color);
    mrb_value clear = mrb_nil_p(pass) ? mrb_nil_value() : call_sym(ctx, pass, names.clear_before_render);
    for (mrb_int i = 0; i < 4; ++i) {
        mrb_value c = mrb_array_p(color) && i < RARRAY_LEN(color) ? RARRAY_PTR(color)[i] : mrb_int_value(mrb, 0);
        threadstream_pack_ruby_int(s, c);
    }
    if (mrb_nil_p(target)) {
        threadstream_pack_buffer(s, nullptr, 0);
    } else if (mrb_string_p(target)) {
        threadstream_pack_buffer(s, RSTRING_PTR(target), static_cast<uint64_t>(RSTRING_LEN(target)));
    } else {
        mrb_value text = mlk_ruby_call(mrb, target, "to_s", 0, nullptr, nullptr);
        threadstream_pack_ruby_string(s, text);
    }
    threadstream_pack_ruby_int(s, width);
    threadstream_pack_ruby_int(s, height);
    threadstream_pack_int(s, mrb_test(transient) ? 1 : 0);
    threadstream_pack_int(s, mrb_test(clear) ? 1 : 0);
}

}  // namespace

extern "C" {

void simulation_window_to_canvas(const RenderContext *rc, float x, float y, int *out_x, int *out_y) {
    const float s = rc && rc->scale > 0.0f ? rc->scale : 1.0f;
    const float lx = rc ? static_cast<float>(rc->letterbox_x) : 0.0f;
    const float ly = rc ? static_cast<float>(rc->letterbox_y) : 0.0f;
    *out_x = mlk_f2i(x / s - lx / s);
    *out_y = mlk_f2i(y / s - ly / s);
}

void simulation_handle_event(EngineContext *ctx, RenderContext *rc, const SDL_Event *e) {
    mrb_state *mrb = ctx->mrb;
    if (e->type == SDL_QUIT) {
        ctx->window_quit = 1;
        return;
    }
    if (!mrb) {
        return;
    }
    switch (e->type) {
    case SDL_WINDOWEVENT:
        if (!rc || e->window.windowID != rc->window_id) break;
        switch (e->window.event) {
        case SDL_WINDOWEVENT_ENTER: rc->mouse_focus = 1; call(ctx, "window_mouse_focus_changed", {mrb_true_value()}); break;
        case SDL_WINDOWEVENT_LEAVE: rc->mouse_focus = 0; call(ctx, "window_mouse_focus_changed", {mrb_false_value()}); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: rc->keyboard_focus = 1; call(ctx, "window_keyboard_focus_changed", {mrb_true_value()}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: rc->keyboard_focus = 0; call(ctx, "window_keyboard_focus_changed", {mrb_false_value()}); break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        call(ctx, e->type == SDL_KEYDOWN ? "key_down_raw" : "key_up_raw",
             {int_value(mrb, static_cast<int32_t>(e->key.keysym.sym)), int_value(mrb, static_cast<uint16_t>(e->key.keysym.mod))});
        break;
    case SDL_TEXTINPUT: {
        const size_t len = strnlen(e->text.text, sizeof e->text.text);
        call(ctx, "textinput", {mrb_str_new(mrb, e->text.text, static_cast<mrb_int>(len))});
        break;
    }
    case SDL_MOUSEMOTION:
        if (e->motion.which != SDL_TOUCH_MOUSEID) {
            int x = 0, y = 0;
            simulation_window_to_canvas(rc, static_cast<float>(e->motion.x), static_cast<float>(e->motion.y), &x, &y);
            call(ctx, "mouse_move_relative", {int_value(mrb, x), int_value(mrb, y), int_value(mrb, e->motion.xrel), int_value(mrb, e->motion.yrel)});
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e->button.which != SDL_TOUCH_MOUSEID) {
            call(ctx, e->type == SDL_MOUSEBUTTONDOWN ? "mouse_button_pressed" : "mouse_button_up", {int_value(mrb, e->button.button)});
        }
        break;
    case SDL_MOUSEWHEEL:
        if (e->wheel.which != SDL_TOUCH_MOUSEID) {
            call(ctx, "mouse_wheel", {int_value(mrb, e->wheel.x), int_value(mrb, e->wheel.y),
                                      mrb_bool_value(e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)});
        }
        break;
    case SDL_JOYAXISMOTION:
        call(ctx, "rawjoystick_axis", {int_value(mrb, e->jaxis.which), int_value(mrb, e->jaxis.axis), int_value(mrb, e->jaxis.value)});
        break;
    case SDL_JOYHATMOTION:
        call(ctx, "rawjoystick_hat", {int_value(mrb, e->jhat.which), int_value(mrb, e->jhat.hat), int_value(mrb, e->jhat.value)});
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        call(ctx, "rawjoystick_button", {int_value(mrb, e->jbutton.which), int_value(mrb, e->jbutton.button),
                                          mrb_bool_value(e->jbutton.state == SDL_PRESSED)});
        break;
    case SDL_JOYDEVICEREMOVED:
        log_info("Engine", "Joystick jid %u disconnected.", static_cast<unsigned>(e->jdevice.which));
        call(ctx, "rawjoystick_disconnected", {int_value(mrb, e->jdevice.which)});
        controllers_handle_device_event(ctx, e);
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        controllers_handle_device_event(ctx, e);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        if (rc && e->tfinger.touchId != SDL_MOUSE_TOUCHID) {
            finger_event(ctx, rc, e->tfinger, e->type);
        }
        break;
    default:
        break;
    }
}

void simulation_report_sizes(EngineContext *ctx, RenderContext *rc) {
    if (!rc || !ctx->mrb || !rc->grid_set || SDL_AtomicGet(&rc->sizes_changed) == 0) {
        return;
    }
    // Cleared before the sizes are read: a change made meanwhile sets it again and is reported next tick.
    SDL_AtomicSet(&rc->sizes_changed, 0);
    mrb_state *mrb = ctx->mrb;
    const float s = rc->scale > 0.0f ? rc->scale : 1.0f;
    const int o = mlk_f2i(static_cast<float>(rc->letterbox_x) / s);
    const int q = mlk_f2i(static_cast<float>(rc->letterbox_y) / s);
    const int k = rc->grid_origin_x == 640 ? 1 : 0;
    const bool A = cvar_game_metadata_allscreen != 0;
    const mrb_value args[14] = {
        int_value(mrb, A ? (-640 * k) - o : 0),
        int_value(mrb, A ? o + 1280 : 1280),
        int_value(mrb, A ? q + 720 : 720),
        int_value(mrb, A ? (-360 * k) - q : 0),
        int_value(mrb, A ? mlk_f2i(static_cast<float>(rc->logical_w) / s) : 1280),
        int_value(mrb, A ? mlk_f2i(static_cast<float>(rc->logical_h) / s) : 720),
        int_value(mrb, A ? o : 0),
        int_value(mrb, A ? q : 0),
        int_value(mrb, rc->output_w),
        int_value(mrb, rc->output_h),
        mrb_float_value(mrb, rc->scale),
        int_value(mrb, rc->texture_scale),
        int_value(mrb, rc->window_w),
        int_value(mrb, rc->window_h),
    };
    mlk_ruby_call(mrb, ctx->runtime, "device_and_render_sizes", 14, args, nullptr);
}

void simulation_collect_scene(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    Threadstream *s = current_scene_stream;
    if (!mrb || !s) {
        return;
    }
    intern_names(mrb);
    call_sym(ctx, ctx->runtime, names.pixel_arrays);
    threadstream_pack_int(s, SCENE_TAG_PASSES);
    mrb_value passes = call_sym(ctx, ctx->runtime, names.passes);
    const mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    // Protect the list from collection while the walk runs Ruby code.
    if (mrb_array_p(passes)) mrb_gc_protect(mrb, passes);
    threadstream_pack_int(s, static_cast<int32_t>(count));
    const bool screenshot = mrb_test(call_sym(ctx, ctx->runtime, names.take_screenshot));
    threadstream_pack_int(s, screenshot ? 1 : 0);
    const bool own_primitives = mrb_respond_to(mrb, ctx->runtime, names.primitives);
    for (mrb_int i = 0; i < count; ++i) {
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value pass = i < RARRAY_LEN(passes) ? RARRAY_PTR(passes)[i] : mrb_nil_value();
        pack_pass_header(ctx, pass);
        if (own_primitives) {
            call_sym(ctx, ctx->runtime, names.primitives, {pass});
        } else if (!mrb_nil_p(pass)) {
            for (int c = 0; c < 16; ++c) {
                if ((c == 12 || c == 13) && ctx->production) {
                    continue;  // debug drawing stays out of production builds
                }
                const int ci = mrb_gc_arena_save(mrb);
                mrb_value collection = call_sym(ctx, pass, names.collections[c]);
                mrb_gc_protect(mrb, collection);
                walk_collection(ctx, c, collection);
                mrb_gc_arena_restore(mrb, ci);
            }
        }
        scene_write_end_pass(s);
        mrb_gc_arena_restore(mrb, ai);
    }
    if (screenshot) {
        call_sym(ctx, ctx->runtime, names.draw_screenshots);
    }
}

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
    mrb_state *mrb = ctx->mrb;
    const int ai = mrb ? mrb_gc_arena_save(mrb) : 0;
    report_frame_rates(ctx, rc);

    int reloaded = 0;
    if (mrb) {
        reloaded = hot_reload_tick(mrb, ctx->runtime);
        controllers_report_buttons(ctx);
    }
    drain_events(ctx, rc);
    if (mrb) {
        controllers_poll(ctx);
        static const char *const analog[4] = {"left_analog_x_player_", "left_analog_y_player_", "right_analog_x_player_", "right_analog_y_player_"};
        for (int p = 0; p < ENGINE_PLAYERS; ++p) {
            for (int a = 0; a < 4; ++a) {
                char method[40];
                SDL_snprintf(method, sizeof method, "%s%d", analog[a], p + 1);
                call(ctx, method, {int_value(mrb, ctx->analog_axes[p][a])});
            }
        }
        for (const char *pose : {"left_controller_position", "right_controller_position", "headset_position"}) {
            const mrb_value z = mrb_float_value(mrb, 0.0);
            call(ctx, pose, {z, z, z, z, z, z});
        }
        scene_view.texture_scale = rc ? rc->texture_scale : 0;
        simulation_report_sizes(ctx, rc);
        call(ctx, "set_resize_occurred", {mrb_bool_value(SDL_AtomicSet(&atomic_resize_occurred, 0) == 1)});
        game_tick(ctx);
        if (reloaded > 0) {
            call(ctx, "reload_complete");
        }
        simulation_collect_scene(ctx);
    }

    renderstream_end_scene(rc ? rc->scene_queue : nullptr, 1);
    if (mrb) {
        audio_bridge_tick(mrb, ctx->runtime);
    }
    http_tick();

    int quit = 0;
    if (mrb) {
        quit = mrb_test(call(ctx, "quit_requested?")) ? 1 : 0;
    }
    simulation_deliver_logs();
    if (mrb) {
        mrb_gc_arena_restore(mrb, ai);
    }
    return (ctx->window_quit || quit) ? 0 : 1;
}

}  // extern "C"

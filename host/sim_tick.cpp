/*
 * Runs one simulation tick against the embedded mruby runtime. While the flag says the app sleeps
 * it does nothing; otherwise it opens a scene and reports frame rates. It then loads queued
 * hot-reload files, drains input event batches from the render thread into runtime method calls,
 * and feeds controller axes, HTTP requests and canvas sizes. Next it runs the game's tick, walks
 * the runtime's render passes to pack every primitive into the scene stream, and ends the scene;
 * audio, quit handling and log delivery come last. Method symbols are interned once per
 * interpreter into a file-level table and interned again when the interpreter changes. Touches
 * live in a doubly linked list in the view, and the first finger down also acts as the mouse.
 */
#include "host/sim_tick.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <string.h>

#include <initializer_list>

#include "bindings/audio_bridge.h"
#include "bindings/ffi_http.h"
#include "bindings/ruby_util.h"
#include "config/log.h"
#include "config/metadata.h"
#include "host/controllers.h"
#include "host/engine.h"
#include "host/hot_reload.h"
#include "net/http.h"
#include "net/httpserver.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"
#include "util/convert.h"

// One finger on a touch device, found by its touch and finger ids. id is the small number the
// runtime sees. The node is allocated with SDL_calloc and freed on finger up or view reset.
struct SimulationFinger {
    SDL_TouchID touch_id;
    SDL_FingerID finger_id;
    int32_t id;
    SimulationFinger *prev;
    SimulationFinger *next;
};

extern "C" {
SimulationView simulation_view;
}

namespace {

// The SDL_GetTicks time at which the next fps log line is due. It advances by 1000 per line, so
// after a long stall one line is logged per tick until it catches up.
uint32_t next_fps_report = 1000;

// Every method the tick calls, interned once per interpreter.
#define MLK_TICK_METHODS(M)                                                                                        \
    M(current_fps) M(window_mouse_focus_changed) M(window_keyboard_focus_changed) M(key_down_raw) M(key_up_raw)    \
    M(textinput) M(mouse_move_relative) M(mouse_move) M(mouse_button_pressed) M(mouse_button_up) M(mouse_wheel)    \
    M(rawjoystick_axis) M(rawjoystick_hat) M(rawjoystick_button) M(rawjoystick_disconnected) M(finger_down)        \
    M(finger_up) M(finger_move) M(left_controller_position) M(right_controller_position) M(headset_position)      \
    M(device_and_render_sizes) M(set_resize_occurred) M(reload_complete) M(pixel_arrays) M(passes)                 \
    M(take_screenshot) M(target) M(render_transient) M(render_width) M(render_height) M(background_color)           \
    M(clear_before_render) M(draw_primitive) M(draw_screenshots) M(new_log_entry) M(to_s) M(__primitive_failed__)    \
    M(__primitive_mistake__)

// The collections of a pass in the order they are drawn, with the kind a
// typed collection gives its elements (none: each element says its own).
#define MLK_COLLECTIONS(C)                                                                                     \
    C(solids, PRIMITIVE_SOLID) C(static_solids, PRIMITIVE_SOLID) C(sprites, PRIMITIVE_SPRITE)                  \
    C(static_sprites, PRIMITIVE_SPRITE) C(primitives, PRIMITIVE_NONE) C(static_primitives, PRIMITIVE_NONE)     \
    C(labels, PRIMITIVE_LABEL) C(static_labels, PRIMITIVE_LABEL) C(lines, PRIMITIVE_LINE)                      \
    C(static_lines, PRIMITIVE_LINE) C(borders, PRIMITIVE_BORDER) C(static_borders, PRIMITIVE_BORDER)           \
    C(debug, PRIMITIVE_NONE) C(static_debug, PRIMITIVE_NONE) C(reserved, PRIMITIVE_NONE)                       \
    C(static_reserved, PRIMITIVE_NONE)

// The values follow MLK_COLLECTIONS order, so COLLECTION_x indexes both kCollectionKinds and
// names.collections. COLLECTION_COUNT is 16.
enum Collection {
#define MLK_COLLECTION_ENUM(name, kind) COLLECTION_##name,
    MLK_COLLECTIONS(MLK_COLLECTION_ENUM)
#undef MLK_COLLECTION_ENUM
        COLLECTION_COUNT
};

const PrimitiveKind kCollectionKinds[COLLECTION_COUNT] = {
#define MLK_COLLECTION_KIND(name, kind) kind,
    MLK_COLLECTIONS(MLK_COLLECTION_KIND)
#undef MLK_COLLECTION_KIND
};

// The interned symbols. mrb records the interpreter they belong to and is null while they are
// unset.
struct Names {
    mrb_state *mrb;
#define MLK_NAME_MEMBER(name) mrb_sym name;
    MLK_TICK_METHODS(MLK_NAME_MEMBER)
#undef MLK_NAME_MEMBER
    mrb_sym quit_requested;  // quit_requested?
    mrb_sym exit_status;     // exit_status
    mrb_sym collections[COLLECTION_COUNT];
    mrb_sym analog[ENGINE_PLAYERS][4];  // left x, left y, right x, right y of players 1-4
};
Names names;

// Interns every name into the table. quit_requested? is done by hand because '?' cannot appear in
// a macro name. The stick names are built as "left_analog_x_player_1" up to
// "right_analog_y_player_" followed by ENGINE_PLAYERS.
mrb_value intern_all(mrb_state *mrb, void *) {
#define MLK_INTERN_METHOD(name) names.name = mrb_intern_lit(mrb, #name);
    MLK_TICK_METHODS(MLK_INTERN_METHOD)
#undef MLK_INTERN_METHOD
    names.quit_requested = mrb_intern_lit(mrb, "quit_requested?");
    names.exit_status = mrb_intern_lit(mrb, "exit_status");
    // c follows the macro order, matching the Collection enum values.
    int c = 0;
#define MLK_INTERN_COLLECTION(name, kind) names.collections[c++] = mrb_intern_lit(mrb, #name);
    MLK_COLLECTIONS(MLK_INTERN_COLLECTION)
#undef MLK_INTERN_COLLECTION
    static const char *const sticks[4] = {"left_analog_x_player_", "left_analog_y_player_", "right_analog_x_player_",
                                          "right_analog_y_player_"};
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        for (int a = 0; a < 4; ++a) {
            // The longest prefix has 22 characters, which leaves room for the player number and
            // the NUL.
            char method[40];
            SDL_snprintf(method, sizeof method, "%s%d", sticks[a], p + 1);
            names.analog[p][a] = mrb_intern_cstr(mrb, method);
        }
    }
    return mrb_nil_value();
}

// The mistakes in primitives told to the runtime so far (report_pack_mistake).
struct ReportedMistake {
    int collection;
    const char *attribute;  // one of the packer's static names
};
// Holds at most 64 distinct mistakes. Once full, new ones go unreported until intern_names resets
// the count for another interpreter.
ReportedMistake reported_mistakes[64];
int reported_mistake_count = 0;

// Interning allocates, and may raise: it runs protected. Should it fail (the
// interpreter is out of memory) the names stay unset and the next tick tries again.
void intern_names(mrb_state *mrb) {
    reported_mistake_count = 0;  // a new interpreter hears of every mistake again
    int raised = 0;
    mlk_ruby_protect_logged(mrb, intern_all, nullptr, &raised);
    // raised is set by the protected call. Leaving names.mrb null makes ensure_names try again on
    // the next call.
    names.mrb = raised ? nullptr : mrb;
}

inline void ensure_names(mrb_state *mrb) {
    // When mlk_ruby_names_current rejects the stored interpreter and current_fps symbol for mrb,
    // the whole table is interned again.
    if (!mlk_ruby_names_current(mrb, names.mrb, names.current_fps, "current_fps")) {
        intern_names(mrb);
    }
}

// A call to the runtime whose arguments are made inside its protection.
mrb_value call(EngineContext *ctx, mrb_sym method, std::initializer_list<MlkArg> args = {}) {
    return mlk_ruby_call_args(ctx->mrb, ctx->runtime, method, static_cast<mrb_int>(args.size()), args.begin(), nullptr);
}

MlkArg arg(int64_t v) { return mlk_arg_int(v); }

// fps_iteration counts this tick for the simulation rate. The render rate is read from the render
// thread's atomic and is 0 without a render context.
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
        call(ctx, names.current_fps, {arg(sim_fps), arg(render_fps)});
    }
}

// --- fingers -----------------------------------------------------------------

SimulationFinger *find_finger(SimulationView *view, SDL_TouchID touch, SDL_FingerID finger) {
    for (SimulationFinger *f = view->fingers; f; f = f->next) {
        if (f->touch_id == touch && f->finger_id == finger) {
            return f;
        }
    }
    return nullptr;
}

void touch_to_canvas(const CanvasSizes *sizes, float fx, float fy, int *x, int *y) {
    const float px = static_cast<float>(mlk_f2i(static_cast<float>(sizes->output_w) * fx));
    const float py = static_cast<float>(mlk_f2i(static_cast<float>(sizes->output_h) * fy));
    simulation_window_to_canvas(sizes, px, py, x, y);
}

void finger_event(EngineContext *ctx, SimulationView *view, const SDL_TouchFingerEvent &e, Uint32 type) {
    int x = 0, y = 0;
    touch_to_canvas(&view->sizes, e.x, e.y, &x, &y);
    if (type == SDL_FINGERDOWN) {
        auto *f = static_cast<SimulationFinger *>(SDL_calloc(1, sizeof(SimulationFinger)));
        if (!f) {
            return;
        }
        f->touch_id = e.touchId;
        f->finger_id = e.fingerId;
        // Ids count up from 1 and restart at 1 after INT32_MAX or a negative value, so the
        // increment never overflows.
        f->id = view->last_finger_id < 0 || view->last_finger_id == INT32_MAX ? 1 : view->last_finger_id + 1;
        view->last_finger_id = f->id;
        // The new finger is pushed at the head of the list.
        f->next = view->fingers;
        if (f->next) f->next->prev = f;
        view->fingers = f;
        call(ctx, names.finger_down, {arg(f->id), arg(x), arg(y)});
        // A finger that goes down while none drives the mouse becomes the mouse. The move comes
        // before the press so that the click lands at the finger.
        if (!view->mouse_finger) {
            view->mouse_finger = f;
            call(ctx, names.mouse_move, {arg(x), arg(y)});
            call(ctx, names.mouse_button_pressed, {arg(1)});
        }
        return;
    }
    SimulationFinger *f = find_finger(view, e.touchId, e.fingerId);
    // Ups and moves for an unknown finger, such as one whose allocation failed, are ignored.
    if (!f) {
        return;
    }
    if (type == SDL_FINGERUP) {
        // The mouse button is released before finger_up, and the node is unlinked and freed last.
        if (view->mouse_finger == f) {
            view->mouse_finger = nullptr;
            call(ctx, names.mouse_button_up, {arg(1)});
        }
        call(ctx, names.finger_up, {arg(f->id)});
        if (f->prev) f->prev->next = f->next; else view->fingers = f->next;
        if (f->next) f->next->prev = f->prev;
        SDL_free(f);
        return;
    }
    if (view->mouse_finger == f) {
        call(ctx, names.mouse_move, {arg(x), arg(y)});
    }
    call(ctx, names.finger_move, {arg(f->id), arg(x), arg(y)});
}

void drain_events(EngineContext *ctx, SimulationView *view, RenderContext *rc) {
    if (!rc) {
        return;
    }
    // Takes batches until the queue is empty, freeing each after its events are handled.
    while (Threadstream *batch = threadstreamqueue_getitem(rc->event_queue)) {
        simulation_take_event_batch(ctx, view, batch);
        threadstream_free(batch);
    }
}

// --- scene collection ----------------------------------------------------------

// One element: packed natively whatever its shape. What could not be packed
// goes to the runtime, which reports it the way it reports its own draw
// calls: a primitive whose reading raised with the conversion error of its
// kind, one of a mixed collection that names no kind through draw_primitive.
void pack_element(EngineContext *ctx, PrimitiveKind collection_kind, mrb_value element) {
    PrimitiveKind kind = PRIMITIVE_NONE;
    mrb_value exception;
    // There are three outcomes: packed natively, reading raised (the runtime gets the element, its
    // kind's symbol and the exception), or no kind named (the element is drawn through
    // draw_primitive).
    switch (threadstream_pack_element(ctx->mrb, collection_kind, element, &kind, &exception)) {
    case PACK_RAISED:
        call(ctx, names.__primitive_failed__,
             {mlk_arg_value(element), mlk_arg_value(threadstream_kind_symbol(ctx->mrb, kind)), mlk_arg_value(exception)});
        break;
    case PACK_NO_KIND: call(ctx, names.draw_primitive, {mlk_arg_value(element)}); break;
    case PACK_DONE: break;
    }
}

// A value that is not a number where a number belongs (it draws as the
// default) is told to the runtime once per collection and attribute, outside
// a production build; the runtime finds where it was pushed.
void report_pack_mistake(EngineContext *ctx, Collection index, mrb_value collection, mrb_value element) {
    const char *attribute = nullptr;
    mrb_value value;
    // The pending mistake is taken before the production check, so it is cleared even when nothing
    // is reported.
    if (!threadstream_take_pack_mistake(&attribute, &value) || ctx->production) {
        return;
    }
    for (int i = 0; i < reported_mistake_count; ++i) {
        // Attributes are compared by pointer, which relies on the packer's names being static
        // strings.
        if (reported_mistakes[i].collection == index && reported_mistakes[i].attribute == attribute) {
            return;
        }
    }
    if (reported_mistake_count == static_cast<int>(sizeof reported_mistakes / sizeof reported_mistakes[0])) {
        return;
    }
    reported_mistakes[reported_mistake_count++] = ReportedMistake{index, attribute};
    call(ctx, names.__primitive_mistake__,
         {mlk_arg_value(collection), mlk_arg_value(element), mlk_arg_str(attribute, SDL_strlen(attribute)),
          mlk_arg_value(value)});
}

void walk_collection(EngineContext *ctx, Collection index, mrb_value collection) {
    // A collection that is not an Array, such as nil, draws nothing.
    if (!mrb_array_p(collection)) {
        return;
    }
    mrb_state *mrb = ctx->mrb;
    const PrimitiveKind kind = kCollectionKinds[index];
    // The length is read again every time: Ruby called from here may change the collection.
    for (mrb_int i = 0; i < RARRAY_LEN(collection); ++i) {
        // The element pointer is read again each time too, since Ruby code may reallocate the
        // array.
        const mrb_value v = RARRAY_PTR(collection)[i];
        if (mrb_nil_p(v)) {
            continue;
        }
        // The arena is restored after each element, so temporaries made while packing do not pile
        // up over a long collection.
        const int ai = mrb_gc_arena_save(mrb);
        pack_element(ctx, kind, v);
        report_pack_mistake(ctx, index, collection, v);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// Packs the pass fields in a fixed order: four colour values, the target, width, height, the
// transient flag and the clear flag. A nil pass still asks the runtime for target and sizes but
// packs nil colour and no clear. A colour [10, 20, 30] packs as 10, 20, 30 and then nil.
void pack_pass_header(EngineContext *ctx, mrb_value pass) {
    mrb_state *mrb = ctx->mrb;
    Threadstream *s = current_scene_stream;
    const MlkArg p = mlk_arg_value(pass);
    mrb_value target = call(ctx, names.target, {p});
    mrb_value transient = call(ctx, names.render_transient, {p});
    mrb_value width = call(ctx, names.render_width, {p});
    mrb_value height = call(ctx, names.render_height, {p});
    mrb_value color = mrb_nil_p(pass) ? mrb_nil_value() : mlk_ruby_call_args(mrb, pass, names.background_color, 0, nullptr, nullptr);
    mrb_value clear = mrb_nil_p(pass) ? mrb_nil_value() : mlk_ruby_call_args(mrb, pass, names.clear_before_render, 0, nullptr, nullptr);
    for (mrb_int i = 0; i < 4; ++i) {
        const mrb_value c = mrb_array_p(color) && i < RARRAY_LEN(color) ? RARRAY_PTR(color)[i] : mrb_nil_value();
        threadstream_pack_ruby_int(s, c);
    }
    // A nil target packs as an empty buffer, a String as its bytes, and anything else as its to_s.
    if (mrb_nil_p(target)) {
        threadstream_pack_buffer(s, nullptr, 0);
    } else if (mrb_string_p(target)) {
        threadstream_pack_buffer(s, RSTRING_PTR(target), static_cast<uint64_t>(RSTRING_LEN(target)));
    } else {
        threadstream_pack_ruby_string(s, mlk_ruby_call_args(mrb, target, names.to_s, 0, nullptr, nullptr));
    }
    threadstream_pack_ruby_int(s, width);
    threadstream_pack_ruby_int(s, height);
    threadstream_pack_int(s, mrb_test(transient) ? 1 : 0);
    threadstream_pack_int(s, mrb_test(clear) ? 1 : 0);
}

// The log entry's texts become Strings inside the call's protection.
void deliver_log_entry(EngineContext *ctx, const LogEntry *e) {
    // A missing subsystem or message is sent as an empty string.
    const char *subsystem = e->subsystem ? e->subsystem : "";
    const char *message = e->message ? e->message : "";
    call(ctx, names.new_log_entry,
         {arg(e->level), arg(e->ticks), mlk_arg_str(subsystem, SDL_strlen(subsystem)),
          mlk_arg_str(message, SDL_strlen(message))});
}

}  // namespace

extern "C" {

void simulation_tick_init(mrb_state *mrb) {
    if (mrb) {
        intern_names(mrb);
    }
}

void simulation_window_to_canvas(const CanvasSizes *sizes, float x, float y, int *out_x, int *out_y) {
    // Subtracts the letterbox and divides by the scale. Missing sizes or a scale of 0 or less mean
    // scale 1 and no letterbox. With scale 1.5 and letterbox_x 120, window x 1080 gives 720 - 80 =
    // 640.
    const float s = sizes && sizes->scale > 0.0f ? sizes->scale : 1.0f;
    const float lx = sizes ? static_cast<float>(sizes->letterbox_x) : 0.0f;
    const float ly = sizes ? static_cast<float>(sizes->letterbox_y) : 0.0f;
    *out_x = mlk_f2i(x / s - lx / s);
    *out_y = mlk_f2i(y / s - ly / s);
}

void simulation_take_event_batch(EngineContext *ctx, SimulationView *view, Threadstream *batch) {
    static uint32_t corrupt_counter = 0;
    CanvasSizes sizes;
    const uint64_t n = eventbatch_read_header(batch, &sizes);
    // A header that could not be read drops the whole batch, and the log line is rate-limited
    // through corrupt_counter.
    if (batch->error) {
        log_limited(&corrupt_counter, "Engine", LOG_LEVEL_ERROR, "An event batch is shorter than its count says; it is dropped.");
        return;
    }
    // Generation 0 means the batch carries no sizes, so the previous ones are kept.
    if (sizes.generation != 0) {
        view->sizes = sizes;
        scene_view.texture_scale = sizes.texture_scale;
    }
    SDL_Event e;
    // The loop stops at the stated count or when an event can no longer be read.
    for (uint64_t i = 0; i < n && eventbatch_next(batch, &e); ++i) {
        const int ai = ctx->mrb ? mrb_gc_arena_save(ctx->mrb) : 0;
        simulation_handle_event(ctx, view, &e);
        if (ctx->mrb) mrb_gc_arena_restore(ctx->mrb, ai);
    }
}

void simulation_handle_event(EngineContext *ctx, SimulationView *view, const SDL_Event *e) {
    mrb_state *mrb = ctx->mrb;
    // Quit is recorded even without an interpreter, so the tick can still end the loop.
    if (e->type == SDL_QUIT) {
        ctx->window_quit = 1;
        return;
    }
    if (!mrb) {
        return;
    }
    ensure_names(mrb);
    // Zero-initialised as a static, so its window id is 0 and it has no fingers.
    static SimulationView no_view;  // for callers that track no window (no sizes, no fingers)
    if (!view) {
        view = &no_view;
    }
    switch (e->type) {
    case SDL_WINDOWEVENT:
        // Events for any other window are ignored.
        if (e->window.windowID != view->sizes.window_id) break;
        switch (e->window.event) {
        case SDL_WINDOWEVENT_ENTER: call(ctx, names.window_mouse_focus_changed, {mlk_arg_bool(1)}); break;
        case SDL_WINDOWEVENT_LEAVE: call(ctx, names.window_mouse_focus_changed, {mlk_arg_bool(0)}); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: call(ctx, names.window_keyboard_focus_changed, {mlk_arg_bool(1)}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: call(ctx, names.window_keyboard_focus_changed, {mlk_arg_bool(0)}); break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        call(ctx, e->type == SDL_KEYDOWN ? names.key_down_raw : names.key_up_raw,
             {arg(static_cast<int32_t>(e->key.keysym.sym)), arg(static_cast<uint16_t>(e->key.keysym.mod))});
        break;
    case SDL_TEXTINPUT:
        call(ctx, names.textinput, {mlk_arg_str(e->text.text, strnlen(e->text.text, sizeof e->text.text))});
        break;
    case SDL_MOUSEMOTION:
        // Mouse events synthesised from touch are skipped here, because fingers drive the mouse
        // themselves in finger_event.
        if (e->motion.which != SDL_TOUCH_MOUSEID) {
            int x = 0, y = 0;
            simulation_window_to_canvas(&view->sizes, static_cast<float>(e->motion.x), static_cast<float>(e->motion.y), &x, &y);
            call(ctx, names.mouse_move_relative, {arg(x), arg(y), arg(e->motion.xrel), arg(e->motion.yrel)});
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e->button.which != SDL_TOUCH_MOUSEID) {
            call(ctx, e->type == SDL_MOUSEBUTTONDOWN ? names.mouse_button_pressed : names.mouse_button_up,
                 {arg(e->button.button)});
        }
        break;
    case SDL_MOUSEWHEEL:
        if (e->wheel.which != SDL_TOUCH_MOUSEID) {
            call(ctx, names.mouse_wheel,
                 {arg(e->wheel.x), arg(e->wheel.y), mlk_arg_bool(e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)});
        }
        break;
    case SDL_JOYAXISMOTION:
        call(ctx, names.rawjoystick_axis, {arg(e->jaxis.which), arg(e->jaxis.axis), arg(e->jaxis.value)});
        break;
    case SDL_JOYHATMOTION:
        call(ctx, names.rawjoystick_hat, {arg(e->jhat.which), arg(e->jhat.hat), arg(e->jhat.value)});
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        call(ctx, names.rawjoystick_button,
             {arg(e->jbutton.which), arg(e->jbutton.button), mlk_arg_bool(e->jbutton.state == SDL_PRESSED)});
        break;
    case SDL_JOYDEVICEREMOVED:
        log_info("Engine", "Joystick jid %u disconnected.", static_cast<unsigned>(e->jdevice.which));
        // The runtime hears of the disconnect before the controller code handles the removal.
        call(ctx, names.rawjoystick_disconnected, {arg(e->jdevice.which)});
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
        // Touch events synthesised from the mouse are skipped, so one mouse action is not seen
        // twice.
        if (e->tfinger.touchId != SDL_MOUSE_TOUCHID) {
            finger_event(ctx, view, e->tfinger, e->type);
        }
        break;
    default:
        break;
    }
}

void simulation_report_sizes(EngineContext *ctx, SimulationView *view) {
    const CanvasSizes &z = view->sizes;
    // Reports only when the grid is set and sizes are known, and then only when the size
    // generation or the grid change count differs from what was last sent.
    if (!ctx->mrb || !scene_view.grid_set || z.generation == 0 ||
        (z.generation == view->reported_sizes && scene_view.grid_changes == view->reported_grid)) {
        return;
    }
    ensure_names(ctx->mrb);
    view->reported_sizes = z.generation;
    view->reported_grid = scene_view.grid_changes;
    const float s = z.scale > 0.0f ? z.scale : 1.0f;
    // The letterbox is converted to canvas units: with scale 2 and letterbox_x 160, o is 80.
    const int o = mlk_f2i(static_cast<float>(z.letterbox_x) / s);
    const int q = mlk_f2i(static_cast<float>(z.letterbox_y) / s);
    // k is 1 when the grid origin sits at x 640, shifting the first and fourth values by -640 and
    // -360.
    const int k = scene_view.grid_origin_x == 640 ? 1 : 0;
    // With allscreen, the first four values widen the 1280x720 canvas by the letterbox; otherwise
    // they stay 0, 1280, 720 and 0. For example, o 80 and k 0 give -80 and 1360.
    const bool A = cvar_game_metadata_allscreen != 0;
    call(ctx, names.device_and_render_sizes,
         {
             arg(A ? (-640 * k) - o : 0),
             arg(A ? o + 1280 : 1280),
             arg(A ? q + 720 : 720),
             arg(A ? (-360 * k) - q : 0),
             arg(A ? mlk_f2i(static_cast<float>(z.logical_w) / s) : 1280),
             arg(A ? mlk_f2i(static_cast<float>(z.logical_h) / s) : 720),
             arg(A ? o : 0),
             arg(A ? q : 0),
             arg(z.output_w),
             arg(z.output_h),
             mlk_arg_float(z.scale),
             arg(z.texture_scale),
             arg(z.window_w),
             arg(z.window_h),
         });
}

void simulation_view_reset(SimulationView *view) {
    // Frees every finger, then returns every field to its default value.
    while (SimulationFinger *f = view->fingers) {
        view->fingers = f->next;
        SDL_free(f);
    }
    *view = SimulationView{};
}

void simulation_collect_scene(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    Threadstream *s = current_scene_stream;
    if (!mrb || !s) {
        return;
    }
    ensure_names(mrb);
    // pixel_arrays is called before anything of the pass list is packed.
    call(ctx, names.pixel_arrays);
    threadstream_pack_int(s, SCENE_TAG_PASSES);
    mrb_value passes = call(ctx, names.passes);
    // The count is fixed before the walk, and the same number of passes is always packed. If Ruby
    // shortens the list meanwhile, the missing ones go out as nil passes.
    const mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    // Protect the list from collection while the walk runs Ruby code.
    if (mrb_array_p(passes)) mrb_gc_protect(mrb, passes);
    threadstream_pack_int(s, static_cast<int32_t>(count));
    const bool screenshot = mrb_test(call(ctx, names.take_screenshot));
    threadstream_pack_int(s, screenshot ? 1 : 0);
    // The walk of the passes is bracketed by threadstream_ruby_walk(1) and (0).
    threadstream_ruby_walk(1);
    for (mrb_int i = 0; i < count; ++i) {
        // The protect of passes is already in the arena before this save, so restoring it after
        // each pass keeps the list protected.
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value pass = i < RARRAY_LEN(passes) ? RARRAY_PTR(passes)[i] : mrb_nil_value();
        pack_pass_header(ctx, pass);
        if (!mrb_nil_p(pass)) {
            for (int c = 0; c < COLLECTION_COUNT; ++c) {
                if ((c == COLLECTION_debug || c == COLLECTION_static_debug) && ctx->production) {
                    continue;  // debug drawing stays out of production builds
                }
                const int ci = mrb_gc_arena_save(mrb);
                mrb_value collection = mlk_ruby_call_args(mrb, pass, names.collections[c], 0, nullptr, nullptr);
                // The collection stays protected only until the arena is restored at ci, after its
                // walk.
                mrb_gc_protect(mrb, collection);
                walk_collection(ctx, static_cast<Collection>(c), collection);
                mrb_gc_arena_restore(mrb, ci);
            }
        }
        scene_write_end_pass(s);
        mrb_gc_arena_restore(mrb, ai);
    }
    threadstream_ruby_walk(0);
    if (screenshot) {
        call(ctx, names.draw_screenshots);
    }
}

void simulation_deliver_logs(void) {
    // The entries are published even when no runtime exists to hear them.
    LogEntry *entries = log_get_entries();
    if (!entries) {
        return;
    }
    EngineContext *ctx = &engine_context;
    if (ctx->mrb && !mrb_nil_p(ctx->runtime)) {
        mrb_state *mrb = ctx->mrb;
        ensure_names(mrb);
        for (LogEntry *e = entries; e; e = e->next) {
            const int ai = mrb_gc_arena_save(mrb);
            deliver_log_entry(ctx, e);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    log_publish_async(entries);
}

// The order matters: reload, then events, then axes, sizes and the game tick. reload_complete
// comes after the game tick, and the scene is collected last. Returns 1 while asleep without
// making a scene, 0 when no scene can begin, on a window quit, or when the runtime asks to quit.
int simulation_tick(void) {
    EngineContext *ctx = &engine_context;
    RenderContext *rc = render_context;
    SimulationView *view = &simulation_view;
    if (SDL_AtomicGet(&sleep_occurred_flag)) {
        return 1;
    }
    if (!renderstream_begin_scene()) {
        return 0;
    }
    mrb_state *mrb = ctx->mrb;
    const int ai = mrb ? mrb_gc_arena_save(mrb) : 0;
    if (mrb) {
        ensure_names(mrb);
    }
    report_frame_rates(ctx, rc);

    int reloaded = 0;
    if (mrb) {
        reloaded = hot_reload_tick(mrb, ctx->runtime);
        controllers_report_buttons(ctx);
    }
    drain_events(ctx, view, rc);
    if (mrb) {
        controllers_poll(ctx);
        for (int p = 0; p < ENGINE_PLAYERS; ++p) {
            for (int a = 0; a < 4; ++a) {
                call(ctx, names.analog[p][a], {arg(ctx->analog_axes[p][a])});
            }
        }
        const MlkArg zero = mlk_arg_float(0.0);
        for (mrb_sym pose : {names.left_controller_position, names.right_controller_position, names.headset_position}) {
            call(ctx, pose, {zero, zero, zero, zero, zero, zero});
        }
        ffi_http_deliver_requests(mrb, ctx->runtime, httpserver_tick());
        simulation_report_sizes(ctx, view);
        // SDL_AtomicSet returns the old value, so the resize flag is read and cleared in one step.
        call(ctx, names.set_resize_occurred, {mlk_arg_bool(SDL_AtomicSet(&atomic_resize_occurred, 0) == 1)});
        game_tick(ctx);
        if (reloaded > 0) {
            call(ctx, names.reload_complete);
        }
        simulation_collect_scene(ctx);
    }

    // The scene is ended even without an interpreter, so the render thread still receives one each
    // tick.
    renderstream_end_scene(rc ? rc->scene_queue : nullptr, 1);
    if (mrb) {
        audio_bridge_tick(mrb, ctx->runtime);
    }
    http_tick();

    int quit = 0;
    if (mrb) {
        quit = mrb_test(call(ctx, names.quit_requested)) ? 1 : 0;
        if (quit && mrb_respond_to(mrb, ctx->runtime, names.exit_status)) {
            // A --test run with a failure, or an unpaced replay whose game raised, ends non-zero.
            const mrb_value status = call(ctx, names.exit_status);
            if (mrb_integer_p(status)) {
                ctx->exit_status = static_cast<int32_t>(mrb_integer(status));
            }
        }
    }
    // Logs are delivered every tick, before the tick's arena is restored.
    simulation_deliver_logs();
    if (mrb) {
        mrb_gc_arena_restore(mrb, ai);
    }
    return (ctx->window_quit || quit) ? 0 : 1;
}

}  // extern "C"

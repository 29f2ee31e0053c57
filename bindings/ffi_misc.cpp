// FFI::Misc: text and sprite measurement, the clipboard, the window title,
// controllers, XML and JSON, native extensions, the machine's address,
// logging and console variables, each a thin door to the module that does the
// work. The HTTP doors live in ffi_http.cpp.
#include <SDL.h>
#include <float.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "bindings/ffi_http.h"
#include "bindings/mlk_extension.h"
#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "net/http.h"
#include "render/measure.h"
#include "util/janitor.h"
#include "bindings/json_ruby.h"
#include "bindings/shared_object.h"
#include "bindings/xml_ruby.h"

namespace {

// The clipboard as the main thread last saw it: the platform clipboard must
// not be touched from the simulation thread.
SDL_SpinLock clipboard_lock = 0;
char *clipboard_text = nullptr;

// A copy of the cached clipboard text (SDL-allocated); null when there is none or out of memory.
char *clipboard_copy() {
    SDL_AtomicLock(&clipboard_lock);
    char *copy = clipboard_text ? SDL_strdup(clipboard_text) : nullptr;
    SDL_AtomicUnlock(&clipboard_lock);
    return copy;
}

// Main-thread job: reads the platform clipboard into the cache. The request
// flag is cleared first, so a change reported while it reads asks again.
SDL_atomic_t clipboard_refresh_queued;

void refresh_clipboard_job(void *) {
    SDL_AtomicSet(&clipboard_refresh_queued, 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        return;
    }
    char *text = SDL_GetClipboardText();
    ffi_clipboard_cache_set(text && *text ? text : nullptr);
    SDL_free(text);
}

// Asks the main thread to refresh the cache; one request waits at a time.
void request_clipboard_refresh() {
    if (SDL_AtomicCAS(&clipboard_refresh_queued, 0, 1) &&
        !janitor_queue_job(refresh_clipboard_job, nullptr, JANITOR_TARGET_MAIN_THREAD, 0)) {
        SDL_AtomicSet(&clipboard_refresh_queued, 0);
    }
}

// Event watch (runs where events are pumped, the main thread): the clipboard
// may have changed when the platform says so or when the window regains the
// focus after the player copied something elsewhere.
int SDLCALL watch_clipboard_events(void *, SDL_Event *event) {
    if (event->type == SDL_CLIPBOARDUPDATE ||
        (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED)) {
        request_clipboard_refresh();
    }
    return 1;
}

// Main-thread job: the window belongs to the render thread. The render context
// is read when the job runs, since it may have been deleted since it was queued.
void set_window_title_job(void *userdata) {
    char *title = static_cast<char *>(userdata);
    RenderContext *rc = ffi_render_context();
    if (rc && rc->window) {
        SDL_SetWindowTitle(rc->window, title);
    }
    SDL_free(title);
}

uint32_t title_log_counter = 0;

// The text is taken with its length and measured up to its first zero byte,
// as labels are drawn.
mrb_value misc_calcstringbox(mrb_state *mrb, mrb_value) {
    const char *bytes = nullptr;
    mrb_int length = 0;
    const char *font = nullptr;
    mrb_float size_enum = 0;
    mrb_get_args(mrb, "sfz", &bytes, &length, &size_enum, &font);
    // Sizes a float cannot hold (and NaN) measure as nothing, like any unusable size.
    const double pixels = size_enum * 2.0 + 22.0;
    const float size = pixels > 0.0 && pixels < static_cast<double>(FLT_MAX) ? static_cast<float>(pixels) : 0.0f;
    char *text = static_cast<char *>(SDL_malloc(static_cast<size_t>(length) + 1));
    float w = 0.0f;
    float h = 0.0f;
    if (text) {
        SDL_memcpy(text, bytes, static_cast<size_t>(length));
        text[length] = '\0';
        measure_text(font, text, size, &w, &h);
        SDL_free(text);
    }
    return mrb_assoc_new(mrb, mrb_float_value(mrb, w), mrb_float_value(mrb, h));
}

mrb_value misc_calcspritebox(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    int32_t w = 0;
    int32_t h = 0;
    if (!measure_sprite(path, &w, &h)) {
        return mrb_nil_value();
    }
    return mrb_assoc_new(mrb, mrb_int_value(mrb, w), mrb_int_value(mrb, h));
}

// Answers from the main thread's copy and asks for a fresh one, so a change
// the platform does not report shows at the latest one main-thread turn later.
mrb_value misc_getclipboard(mrb_state *mrb, mrb_value) {
    mrb_get_args(mrb, "");
    request_clipboard_refresh();
    char *text = clipboard_copy();
    if (!text) {
        return mrb_str_new_lit(mrb, "");
    }
    return mlk_ruby_str_take(mrb, text, SDL_strlen(text));
}

// Unknown ids are no error for the runtime: the configuration screen may close
// a joystick the engine already let go of when its device was removed.
mrb_value misc_close_raw_joystick(mrb_state *mrb, mrb_value) {
    mrb_int id = 0;
    mrb_get_args(mrb, "i", &id);
    if (const FfiHostServices *host = ffi_host_services()) {
        host->close_raw_joystick(static_cast<SDL_JoystickID>(id));
    }
    return mrb_nil_value();
}

mrb_value misc_add_controller_config(mrb_state *mrb, mrb_value) {
    const char *mapping = nullptr;
    mrb_get_args(mrb, "z", &mapping);
    const EngineContext *ctx = ffi_engine_context();
    const char *base_dir = ctx && ctx->base_dir ? ctx->base_dir : ".";
    const FfiHostServices *host = ffi_host_services();
    if (host && !host->add_controller_mapping(base_dir, mapping)) {
        log_error("Engine", "Couldn't add the controller mapping '%s': %s", mapping, SDL_GetError());
    }
    return mrb_nil_value();
}

mrb_value misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value) {
    mrb_int id = 0;
    mrb_get_args(mrb, "i", &id);
    if (const FfiHostServices *host = ffi_host_services()) {
        host->convert_raw_joystick(static_cast<SDL_JoystickID>(id));
    }
    return mrb_nil_value();
}

mrb_value misc_parse_xml_file(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "zb", &path, &strip);
    return xml_ruby_parse_file(mrb, path, strip);
}

mrb_value misc_parse_xml(mrb_state *mrb, mrb_value) {
    const char *text = nullptr;
    mrb_int length = 0;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "sb", &text, &length, &strip);
    return xml_ruby_parse(mrb, text, length, strip);
}

mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value) {
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    return json_ruby_parse_file(mrb, path);
}

// nil gives nil; a text is taken with its length, zero bytes and all.
mrb_value misc_parse_json(mrb_state *mrb, mrb_value) {
    const char *text = nullptr;
    mrb_int length = 0;
    mrb_get_args(mrb, "s!", &text, &length);
    return json_ruby_parse(mrb, text, length);
}

mrb_value misc_set_window_title(mrb_state *mrb, mrb_value) {
    const char *title = nullptr;
    mrb_get_args(mrb, "z", &title);
    char *copy = SDL_strdup(title);
    if (!copy || !janitor_queue_job(set_window_title_job, copy, JANITOR_TARGET_MAIN_THREAD, 0)) {
        SDL_free(copy);
        log_limited(&title_log_counter, "Engine", LOG_LEVEL_WARN, "Couldn't queue the window title '%s'.", title);
    }
    return mrb_nil_value();
}

// Loads "<name>.so" and runs its entry point; true when it ran. Failures
// raise RuntimeError with the reason. The object stays loaded for good once
// its entry point has run: its methods point into it.
mrb_value misc_vex_dlopen(mrb_state *mrb, mrb_value) {
    mrb_value name_value;
    mrb_get_args(mrb, "o", &name_value);
    ffi_check_string(mrb, name_value);
    const char *name = mrb_string_value_cstr(mrb, &name_value);  // raises on a zero byte
    SharedObject *object = dlopenfile(name);
    if (!object) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Couldn't load the native extension '%s': %s", name, SDL_GetError());
    }
    auto init = reinterpret_cast<mlk_extension_init_fn>(dlsymfile(object, MLK_EXTENSION_INIT_NAME));
    if (!init) {
        dlclosefile(object);
        mrb_raisef(mrb, E_RUNTIME_ERROR, "The native extension '%s' does not export %s", name,
                   MLK_EXTENSION_INIT_NAME);
    }
    if (!init(mrb)) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "The native extension '%s' refused to load (%s returned 0)", name,
                   MLK_EXTENSION_INIT_NAME);
    }
    return mrb_true_value();
}

mrb_value misc_get_local_ip_address(mrb_state *mrb, mrb_value) {
    mrb_get_args(mrb, "");
    char address[64];
    if (!network_get_local_address(address, sizeof address)) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, address);
}

// No device size on this platform: the runtime library falls back to its own.
mrb_value misc_device_size(mrb_state *mrb, mrb_value) {
    mrb_get_args(mrb, "");
    return mrb_ary_new(mrb);
}

mrb_value misc_log(mrb_state *mrb, mrb_value) {
    const char *subsystem = nullptr;
    mrb_int level = 0;
    const char *message = nullptr;
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
    // Out-of-range levels would read as the threshold-only value or wrap around.
    if (level < LOG_LEVEL_SPAM) {
        level = LOG_LEVEL_SPAM;
    } else if (level > LOG_LEVEL_UNFILTERED) {
        level = LOG_LEVEL_UNFILTERED;
    }
    mlk_log_write(subsystem ? subsystem : "Game", static_cast<uint32_t>(level), message ? message : "");
    return mrb_nil_value();
}

// Type names in the order of their codes.
const char *const kCvarTypeNames[] = {"string", "int", "uint", "float", "bool"};

mrb_value misc_cvar_register(mrb_state *mrb, mrb_value) {
    const char *name = nullptr;
    const char *help = nullptr;
    const char *type = nullptr;
    const char *default_text = nullptr;
    mrb_get_args(mrb, "zzzz", &name, &help, &type, &default_text);
    int code = 0;
    for (int i = 0; i < 5; ++i) {
        if (SDL_strcmp(type, kCvarTypeNames[i]) == 0) {
            code = i + 1;
            break;
        }
    }
    if (!code) {
        log_error("Engine",
                  "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, code, help, nullptr, default_text) != 0);
}

mrb_value misc_cvar_get(mrb_state *mrb, mrb_value) {
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    int type = 0;
    void *value = cvar_get(name, &type, nullptr);
    if (!value) {
        return mrb_nil_value();
    }
    switch (type) {
        case CVAR_TYPE_STRING: {
            const char *text = *static_cast<char **>(value);
            return mrb_str_new_cstr(mrb, text ? text : "");
        }
        case CVAR_TYPE_INT:
            return mrb_int_value(mrb, *static_cast<int32_t *>(value));
        case CVAR_TYPE_UINT:
            return mrb_int_value(mrb, static_cast<mrb_int>(*static_cast<uint32_t *>(value)));
        case CVAR_TYPE_FLOAT:
            return mrb_float_value(mrb, static_cast<mrb_float>(*static_cast<float *>(value)));
        case CVAR_TYPE_BOOL:
            return mrb_bool_value(*static_cast<int32_t *>(value) != 0);
        default:
            return mrb_nil_value();
    }
}

mrb_value misc_cvar_set(mrb_state *mrb, mrb_value) {
    const char *name = nullptr;
    const char *text = nullptr;
    mrb_get_args(mrb, "zz", &name, &text);
    return mrb_bool_value(cvar_set(name, text) != 0);
}

mrb_value misc_cvar_islocked(mrb_state *mrb, mrb_value) {
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_islocked(name) != 0);
}

const FfiMethod kMiscMethods[] = {
    {"calcstringbox", misc_calcstringbox, MRB_ARGS_REQ(3)},
    {"calcspritebox", misc_calcspritebox, MRB_ARGS_REQ(1)},
    {"getclipboard", misc_getclipboard, MRB_ARGS_NONE()},
    {"close_raw_joystick", misc_close_raw_joystick, MRB_ARGS_REQ(1)},
    {"add_controller_config", misc_add_controller_config, MRB_ARGS_REQ(1)},
    {"convert_rawjoystick_to_controller", misc_convert_rawjoystick_to_controller, MRB_ARGS_REQ(1)},
    {"parse_xml_file", misc_parse_xml_file, MRB_ARGS_REQ(2)},
    {"parse_xml", misc_parse_xml, MRB_ARGS_REQ(2)},
    {"parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1)},
    {"parse_json", misc_parse_json, MRB_ARGS_REQ(1)},
    {"set_window_title", misc_set_window_title, MRB_ARGS_REQ(1)},
    {"http_get", ffi_misc_http_get, MRB_ARGS_REQ(3)},
    {"http_head", ffi_misc_http_head, MRB_ARGS_REQ(3)},
    {"http_post", ffi_misc_http_post, MRB_ARGS_REQ(4)},
    {"http_post_body", ffi_misc_http_post_body, MRB_ARGS_REQ(4)},
    {"http_put", ffi_misc_http_put, MRB_ARGS_REQ(4)},
    {"http_respond", ffi_misc_http_respond, MRB_ARGS_REQ(4)},
    {"vex_dlopen", misc_vex_dlopen, MRB_ARGS_REQ(1)},
    {"get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE()},
    {"device_size", misc_device_size, MRB_ARGS_NONE()},
    {"httpserver_init", ffi_misc_httpserver_init, MRB_ARGS_REQ(1)},
    {"log", misc_log, MRB_ARGS_REQ(3)},
    {"cvar_register", misc_cvar_register, MRB_ARGS_REQ(4)},
    {"cvar_get", misc_cvar_get, MRB_ARGS_REQ(1)},
    {"cvar_set", misc_cvar_set, MRB_ARGS_REQ(2)},
    {"cvar_islocked", misc_cvar_islocked, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_misc_define(mrb_state *mrb, RClass *klass) {
    ffi_define_methods(mrb, klass, kMiscMethods, FFI_INSTANCE_METHOD);
    // A new interpreter measures with fonts read from the file system as it is now.
    measure_text_reset();
    SDL_DelEventWatch(watch_clipboard_events, nullptr);
    SDL_AddEventWatch(watch_clipboard_events, nullptr);
    request_clipboard_refresh();
}

void ffi_clipboard_cache_set(const char *text) {
    char *copy = text ? SDL_strdup(text) : nullptr;
    SDL_AtomicLock(&clipboard_lock);
    char *old = clipboard_text;
    clipboard_text = copy;
    SDL_AtomicUnlock(&clipboard_lock);
    SDL_free(old);
}

}  // extern "C"

/*
 * Connects SDL game controllers and joysticks to the game's Ruby runtime. Device events arrive
 * through controllers_handle_device_event: controllers take the lowest free player slot in the
 * engine context and the runtime hears of connects and disconnects, while joysticks may instead be
 * opened raw for the configuration screen and kept in a file-wide list. Each frame,
 * controllers_poll reads every slot into axes and per-button states, and
 * controllers_report_buttons turns those states into runtime calls and advances them. Runtime
 * calls build their Ruby arguments inside a protected call.
 */
#include "host/controllers.h"

#include <mruby.h>
#include <mruby/string.h>

#include "bindings/ruby_util.h"
#include "config/log.h"
#include "host/engine.h"
#include "util/fileutil.h"

namespace {

// A stick counts as a direction beyond this, a trigger as pressed outside it.
constexpr int kAxisThreshold = 20000;

// Joysticks the engine opened raw for the configuration screen. Only these
// are ever closed by instance id: a controller's joystick shares SDL's
// reference count and must not be closed from here.
SDL_Joystick **raw_joysticks = nullptr;
// Entries in use; the open joysticks sit in raw_joysticks[0..raw_count-1] with no gaps.
int raw_count = 0;
// Allocated entries: grows 4, 8, 16 and drops back to 0 when the list empties.
int raw_capacity = 0;

// Used both in log lines and to build runtime method names, e.g. "controller_two_connected" for
// slot 1.
const char *const kPlayerWords[ENGINE_PLAYERS] = {"one", "two", "three", "four"};

// A call into the runtime with its arguments as C values. They become Ruby
// values inside the protected call: made before it, with no Ruby frame
// active, a failed allocation would raise into nothing and abort the process.
struct RuntimeCall {
    // Brace-initialising with only this gives a call with no arguments.
    mrb_sym method;
    // How many of the three argument slots are passed; {method, 2} passes two.
    int argc = 0;
    // Argument i is numbers[i] unless texts[i] is set.
    mrb_int numbers[3] = {0, 0, 0};
    const char *texts[3] = {nullptr, nullptr, nullptr};  // a String argument where not null
    // Filled in by call_runtime just before the call.
    mrb_value runtime = mrb_nil_value();
};

// mrb_str_new_cstr copies each text into a new Ruby string, so texts may point at the caller's
// stack buffers for as long as call_runtime runs.
mrb_value run_call(mrb_state *mrb, void *ud) {
    auto *c = static_cast<RuntimeCall *>(ud);
    mrb_value argv[3];
    for (int i = 0; i < c->argc; ++i) {
        argv[i] = c->texts[i] ? mrb_str_new_cstr(mrb, c->texts[i]) : mrb_int_value(mrb, c->numbers[i]);
    }
    return mlk_funcall(mrb, c->runtime, c->method, c->argc, argv);
}

void call_runtime(EngineContext *ctx, RuntimeCall call) {
    // With no interpreter or a nil runtime, the call is dropped silently and callers still update
    // their own state. call is a copy, so filling runtime touches only that copy.
    if (ctx->mrb && !mrb_nil_p(ctx->runtime)) {
        call.runtime = ctx->runtime;
        mlk_ruby_protect_logged(ctx->mrb, run_call, &call, nullptr);
    }
}

// Calls controller_<word>_connected or controller_<word>_disconnected on the runtime, with no
// arguments.
void call_player_event(EngineContext *ctx, int slot, bool connected) {
    const EngineNames &n = ctx->names;
    call_runtime(ctx, {connected ? n.controller_connected[slot] : n.controller_disconnected[slot]});
}

// Compares the live instance ids of the joysticks in the list; -1 when the engine did not open
// this id raw.
int find_raw(SDL_JoystickID id) {
    for (int i = 0; i < raw_count; ++i) {
        if (SDL_JoystickInstanceID(raw_joysticks[i]) == id) {
            return i;
        }
    }
    return -1;
}

int track_raw(SDL_Joystick *joystick) {
    if (raw_count == raw_capacity) {
        // On a failed reallocation the old array and count stay as they were, and 0 comes back
        // with SDL's error set to out of memory.
        const int capacity = raw_capacity ? raw_capacity * 2 : 4;
        auto *grown = static_cast<SDL_Joystick **>(SDL_realloc(raw_joysticks, sizeof(SDL_Joystick *) * static_cast<size_t>(capacity)));
        if (!grown) {
            SDL_OutOfMemory();
            return 0;
        }
        raw_joysticks = grown;
        raw_capacity = capacity;
    }
    raw_joysticks[raw_count++] = joystick;
    return 1;
}

// Removal moves the last entry into the gap, so the list's order is not kept; index must be below
// raw_count.
void close_raw_at(int index) {
    SDL_JoystickClose(raw_joysticks[index]);
    raw_joysticks[index] = raw_joysticks[--raw_count];
    // Freeing the array at zero lets the next track_raw start again from four entries.
    if (raw_count == 0) {
        SDL_free(raw_joysticks);
        raw_joysticks = nullptr;
        raw_capacity = 0;
    }
}

// First slot whose controller's joystick has this instance id, or -1; empty slots are skipped.
int slot_of_instance(EngineContext *ctx, SDL_JoystickID id) {
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        SDL_GameController *c = ctx->controllers[p];
        if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) {
            return p;
        }
    }
    return -1;
}

// 33 bytes hold the 32 hex digits of a GUID plus the terminating NUL.
void guid_text(SDL_JoystickGUID guid, char out[33]) { SDL_JoystickGetGUIDString(guid, out, 33); }

void log_controller_info(SDL_GameController *controller) {
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
    const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
    char guid_str[33];
    guid_text(guid, guid_str);
    const char *name = SDL_GameControllerName(controller);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", static_cast<int>(SDL_JoystickInstanceID(joystick)));
    log_info("Engine", "  Device name: %s", name ? name : "");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(controller));
    log_info("Engine", "  GUID: %s", guid_str);
    log_info("Engine", "  USB Vendor: 0x%X", static_cast<unsigned>(SDL_GameControllerGetVendor(controller)));
    log_info("Engine", "  USB Product: 0x%X", static_cast<unsigned>(SDL_GameControllerGetProduct(controller)));
    log_info("Engine", "  USB Product version: 0x%X", static_cast<unsigned>(SDL_GameControllerGetProductVersion(controller)));
    // SDL returns an allocated mapping string, or null when the GUID has none; it is released with
    // SDL_free.
    char *mapping = SDL_GameControllerMappingForGUID(guid);
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "");
    SDL_free(mapping);
}

void controller_added(EngineContext *ctx, int device_index) {
    const char *name = SDL_GameControllerNameForIndex(device_index);
    log_info("Engine", "Game controller connect: idx=%d (%s)", device_index, name ? name : "");
    // With controller_config_ui at 1 or more, no controller is opened here; joystick_added handles
    // the device as a raw joystick instead.
    if (ctx->controller_config_ui < 1) {
        open_game_controller(device_index);
    }
}

void controller_removed(EngineContext *ctx, SDL_JoystickID id) {
    SDL_GameController *controller = SDL_GameControllerFromInstanceID(id);
    if (!controller) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(id), "[don't know name?]");
        return;
    }
    const char *name = SDL_GameControllerName(controller);
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(id), name ? name : "");
    const int slot = slot_of_instance(ctx, id);
    if (slot >= 0) {
        log_info("Engine", "This was player %s's controller.", kPlayerWords[slot]);
        call_player_event(ctx, slot, false);
        ctx->controllers[slot] = nullptr;
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    SDL_GameControllerClose(controller);
}

void joystick_added(EngineContext *ctx, int device_index) {
    // controller_config_ui below 0 ignores every joystick. At 0, only devices SDL cannot use as
    // controllers are opened raw; above 0, every device is opened raw, controllers included.
    if (ctx->controller_config_ui < 0) {
        log_info("Engine",
                 "New non-controller joystick connected, but cvar_controller_config_ui is set to not configure them. Ignoring.");
        return;
    }
    if (ctx->controller_config_ui == 0 && SDL_IsGameController(device_index)) {
        return;  // it arrives as a controller
    }
    const char *name = SDL_JoystickNameForIndex(device_index);
    const unsigned vendor = SDL_JoystickGetDeviceVendor(device_index);
    const unsigned product = SDL_JoystickGetDeviceProduct(device_index);
    // A 3D mouse that presents itself as a joystick; it is never a game input.
    const bool ignore = vendor == 0x046D && product == 0xC626;
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             device_index, name ? name : "", vendor, product, ignore ? "true" : "false");
    if (ignore) {
        return;
    }
    // Each open takes a reference, released by close_raw_at through
    // controllers_close_raw_joystick, a removal event or controllers_quit.
    SDL_Joystick *joystick = SDL_JoystickOpen(device_index);
    if (!joystick) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, name ? name : "", SDL_GetError());
        return;
    }
    const SDL_JoystickID jid = SDL_JoystickInstanceID(joystick);
    if (jid < 0) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", device_index, name ? name : "", SDL_GetError());
        SDL_JoystickClose(joystick);
        return;
    }
    // A second added event for the same instance is dropped here.
    if (find_raw(jid) >= 0) {
        SDL_JoystickClose(joystick);  // announced twice: keep one reference, report it once
        return;
    }
    if (!track_raw(joystick)) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, name ? name : "", SDL_GetError());
        SDL_JoystickClose(joystick);
        return;
    }
    const char *joystick_name = SDL_JoystickName(joystick);
    char guid_str[33];
    guid_text(SDL_JoystickGetGUID(joystick), guid_str);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", joystick_name ? joystick_name : "", device_index,
             static_cast<unsigned>(jid), guid_str);
    // Calls rawjoystick_connected(jid, name, guid): the id as an integer, the name and GUID as
    // Ruby strings.
    RuntimeCall call{ctx->names.rawjoystick_connected, 3};
    call.numbers[0] = jid;
    call.texts[1] = joystick_name ? joystick_name : "";
    call.texts[2] = guid_str;
    call_runtime(ctx, call);
}

}  // namespace

extern "C" {

int open_game_controller(int device_index) {
    // Works on the global engine_context, not on a context passed in.
    EngineContext *ctx = &engine_context;
    // A device can be announced again (a mapping added for it, a converted raw
    // joystick): it keeps the slot it has.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // A device already assigned returns 1 without a second open; a negative id skips this check.
    if (id >= 0 && slot_of_instance(ctx, id) >= 0) {
        log_info("Engine", "Controller instance %d already has player %d.", static_cast<int>(id), slot_of_instance(ctx, id) + 1);
        return 1;
    }
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return 0;
    }
    log_controller_info(controller);
    // The lowest empty slot wins: with slots 0 and 2 taken, a new controller becomes player 2
    // (slot 1). The runtime hears of the connection before the slot is filled.
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        if (!ctx->controllers[p]) {
            call_player_event(ctx, p, true);
            ctx->controllers[p] = controller;
            log_info("Engine", "  Assigned to: player %d", p + 1);
            return 1;
        }
    }
    // With every slot taken, the controller is closed again and 0 is returned with SDL's error
    // set.
    log_info("Engine", "No available controller slots, ignoring.");
    SDL_GameControllerClose(controller);
    SDL_SetError("No available controller slots");
    return 0;
}

void controllers_report_buttons(EngineContext *ctx) {
    // Without an interpreter no state advances, so a DOWN waits until Ruby exists. With a nil
    // runtime the states still advance, because only call_runtime skips the call.
    if (!ctx->mrb) {
        return;
    }
    const EngineNames &n = ctx->names;
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        int32_t *states = ctx->controller_keys[p];
        for (int i = 0; i < ENGINE_VIRTUAL_BUTTONS; ++i) {
            const mrb_sym *method = nullptr;
            // RELEASED reports up and becomes IDLE, DOWN reports down and becomes HELD, HELD
            // reports held on every call, and IDLE reports nothing. Slot 0's button 3 going down
            // gives controller_key_down(1, 3).
            switch (states[i]) {
            case CONTROLLER_STATE_RELEASED: method = &n.controller_key_up; states[i] = CONTROLLER_STATE_IDLE; break;
            case CONTROLLER_STATE_DOWN: method = &n.controller_key_down; states[i] = CONTROLLER_STATE_HELD; break;
            case CONTROLLER_STATE_HELD: method = &n.controller_key_held; break;
            default: break;
            }
            if (method) {
                RuntimeCall call{*method, 2};
                call.numbers[0] = p + 1;
                call.numbers[1] = i;
                call_runtime(ctx, call);
            }
        }
    }
}

// Must run before any runtime call from this file, since all of them read their symbols from
// names. 40 bytes fit the longest name, "controller_three_disconnected".
void controllers_intern_names(mrb_state *mrb, EngineNames *names) {
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        char method[40];
        SDL_snprintf(method, sizeof method, "controller_%s_connected", kPlayerWords[p]);
        names->controller_connected[p] = mrb_intern_cstr(mrb, method);
        SDL_snprintf(method, sizeof method, "controller_%s_disconnected", kPlayerWords[p]);
        names->controller_disconnected[p] = mrb_intern_cstr(mrb, method);
    }
    names->controller_key_down = mrb_intern_lit(mrb, "controller_key_down");
    names->controller_key_held = mrb_intern_lit(mrb, "controller_key_held");
    names->controller_key_up = mrb_intern_lit(mrb, "controller_key_up");
    names->rawjoystick_connected = mrb_intern_lit(mrb, "rawjoystick_connected");
}

void controllers_handle_device_event(EngineContext *ctx, const SDL_Event *event) {
    switch (event->type) {
    case SDL_CONTROLLERDEVICEADDED: controller_added(ctx, event->cdevice.which); break;
    // Controller removal closes the controller and frees its slot; joystick removal below concerns
    // only raw joysticks.
    case SDL_CONTROLLERDEVICEREMOVED: controller_removed(ctx, event->cdevice.which); break;
    case SDL_JOYDEVICEADDED: joystick_added(ctx, event->jdevice.which); break;
    case SDL_JOYDEVICEREMOVED: {
        // A raw joystick left open after its device went would hold SDL's
        // record of it for the rest of the run.
        const int index = find_raw(event->jdevice.which);
        if (index >= 0) close_raw_at(index);
        break;
    }
    default: break;
    }
}

// Outputs are cleared first, so an empty slot reads as no axes and no buttons.
void controllers_read(SDL_GameController *c, int32_t axes[4], uint8_t pressed[30]) {
    SDL_memset(pressed, 0, 30);
    for (int a = 0; a < 4; ++a) axes[a] = 0;
    if (!c) {
        return;
    }
    axes[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    axes[1] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    axes[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    axes[3] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    auto button = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    const bool dpad_up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    const bool dpad_down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const bool dpad_left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    const bool dpad_right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    // y grows downward on the sticks.
    pressed[CONTROLLER_BUTTON_UP] = axes[1] < -kAxisThreshold || axes[3] < -kAxisThreshold || dpad_up;
    pressed[CONTROLLER_BUTTON_DOWN] = axes[1] > kAxisThreshold || axes[3] > kAxisThreshold || dpad_down;
    pressed[CONTROLLER_BUTTON_LEFT] = axes[0] < -kAxisThreshold || axes[2] < -kAxisThreshold || dpad_left;
    pressed[CONTROLLER_BUTTON_RIGHT] = axes[0] > kAxisThreshold || axes[2] > kAxisThreshold || dpad_right;
    pressed[CONTROLLER_BUTTON_START] = button(SDL_CONTROLLER_BUTTON_START);
    pressed[CONTROLLER_BUTTON_B] = button(SDL_CONTROLLER_BUTTON_B);
    pressed[CONTROLLER_BUTTON_A] = button(SDL_CONTROLLER_BUTTON_A);
    pressed[CONTROLLER_BUTTON_X] = button(SDL_CONTROLLER_BUTTON_X);
    pressed[CONTROLLER_BUTTON_Y] = button(SDL_CONTROLLER_BUTTON_Y);
    pressed[CONTROLLER_BUTTON_L1] = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    pressed[CONTROLLER_BUTTON_R1] = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    pressed[CONTROLLER_BUTTON_L3] = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    pressed[CONTROLLER_BUTTON_R3] = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    const int l2 = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    const int r2 = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    // SDL reports triggers from 0 to 32767, so in practice the upper test fires, once a trigger
    // passes 20000.
    pressed[CONTROLLER_BUTTON_L2] = l2 < -kAxisThreshold || l2 > kAxisThreshold;
    pressed[CONTROLLER_BUTTON_R2] = r2 < -kAxisThreshold || r2 > kAxisThreshold;
    pressed[CONTROLLER_BUTTON_DIRECTIONAL_UP] = dpad_up;
    pressed[CONTROLLER_BUTTON_DIRECTIONAL_DOWN] = dpad_down;
    pressed[CONTROLLER_BUTTON_DIRECTIONAL_LEFT] = dpad_left;
    pressed[CONTROLLER_BUTTON_DIRECTIONAL_RIGHT] = dpad_right;
    pressed[CONTROLLER_BUTTON_SELECT] = button(SDL_CONTROLLER_BUTTON_BACK);
    pressed[CONTROLLER_BUTTON_HOME] = button(SDL_CONTROLLER_BUTTON_GUIDE);
}

// A tap that starts and ends between two reports leaves DOWN. The report sends down and makes it
// HELD, and the next poll without the press makes it RELEASED, so even a one-frame tap gives down
// then up. Pressing again while RELEASED and unreported turns it back into DOWN.
void controllers_update_states(int32_t states[30], const uint8_t pressed[30]) {
    for (int i = 0; i < ENGINE_VIRTUAL_BUTTONS; ++i) {
        // A press not reported yet stays a press; a release needs a report of held first.
        if (pressed[i] && states[i] != CONTROLLER_STATE_HELD) {
            states[i] = CONTROLLER_STATE_DOWN;
        } else if (!pressed[i] && states[i] == CONTROLLER_STATE_HELD) {
            states[i] = CONTROLLER_STATE_RELEASED;
        }
    }
}

// An empty slot reads as nothing pressed, so any HELD buttons it had become RELEASED on the next
// poll.
void controllers_poll(EngineContext *ctx) {
    for (int p = 0; p < ENGINE_PLAYERS; ++p) {
        uint8_t pressed[ENGINE_VIRTUAL_BUTTONS];
        controllers_read(ctx->controllers[p], ctx->analog_axes[p], pressed);
        controllers_update_states(ctx->controller_keys[p], pressed);
    }
}

// Only joysticks in the raw list can be closed here; a controller's joystick id gives 0 with SDL's
// error set.
int controllers_close_raw_joystick(SDL_JoystickID id) {
    const int index = find_raw(id);
    if (index < 0) {
        SDL_SetError("No raw joystick with id %d is open", static_cast<int>(id));
        return 0;
    }
    close_raw_at(index);
    return 1;
}

int controllers_convert_raw_joystick(SDL_JoystickID id) {
    if (!controllers_close_raw_joystick(id)) {
        return 0;
    }
    // The raw handle is already closed here, so any 0 below leaves the device neither raw nor a
    // controller. Opening needs a device index, hence the search by instance id.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) != id) {
            continue;
        }
        if (!SDL_IsGameController(i)) {
            SDL_SetError("Joystick %d has no controller mapping", static_cast<int>(id));
            return 0;
        }
        // A device already assigned gets 1 from open_game_controller without a second open.
        return open_game_controller(i);
    }
    SDL_SetError("Joystick %d is gone", static_cast<int>(id));
    return 0;
}

int controllers_add_mapping(const char *base_dir, const char *mapping) {
    // A mapping SDL rejects is never written. An accepted one is active before it is saved, so if
    // the allocation or the write fails it stays in effect for this run but 0 is returned.
    if (SDL_GameControllerAddMapping(mapping) < 0) {
        return 0;
    }
    // Each mapping becomes one line of user_controller_mappings.txt under base_dir.
    char *line = sprintf_alloc("%s\n", mapping);
    if (!line) {
        return 0;
    }
    const int ok = appendfile_write_override(base_dir, "user_controller_mappings.txt", line,
                                             static_cast<int64_t>(SDL_strlen(line)));
    SDL_free(line);
    return ok;
}

void controllers_quit(EngineContext *ctx) {
    // Slots are cleared without calling the runtime's disconnected methods.
    for (SDL_GameController *&c : ctx->controllers) {
        if (c) {
            SDL_GameControllerClose(c);
            c = nullptr;
        }
    }
    // Closing from the end avoids the move in close_raw_at; the last close frees the array.
    while (raw_count > 0) {
        close_raw_at(raw_count - 1);
    }
}

}  // extern "C"

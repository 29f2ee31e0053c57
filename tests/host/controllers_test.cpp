// Controllers and raw joysticks against SDL's virtual joysticks: admission by
// the configuration cvar, player slots, the virtual buttons read from sticks,
// triggers and buttons, their state machine across polls and reports, and the
// doors the configuration screen uses. A recording runtime stands in for the
// runtime library.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/log.h"
#include "host/controllers.h"
#include "host/engine.h"
#include "host/sim_tick.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace {

// Every call the engine makes on $runtime lands in method_missing, which records the name and
// arguments and returns nil; calls() turns these records into text.
const char *kRecorder = R"RUBY(
class Recorder
  attr_accessor :calls
  def initialize; @calls = []; end
  def method_missing(name, *args); @calls << [name, *args]; nil; end
end
$runtime = Recorder.new
)RUBY";

// Every attached device gets this vendor unless a case passes another; the product ids differ so
// the devices and their log lines can be told apart.
constexpr Uint16 kVendor = 0x1209;

// Runs each test against a fresh EngineContext and a fresh interpreter, restoring the process-wide
// engine_context afterwards.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        // Lets joystick events arrive without a focused window.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The global is swapped out so each test starts with empty slots and TearDown can put the
        // previous value back.
        saved_ = engine_context;
        engine_context = EngineContext{};
        // Its memory comes through SDL, so that a test can starve it.
        mrb_ = mrb_open_allocf(mlk_test::interpreter_allocf, nullptr);
        ASSERT_NE(mrb_, nullptr);
        // The recorder must load without an exception, or every later calls() would read a missing
        // $runtime.
        mrb_load_string(mrb_, kRecorder);
        ASSERT_EQ(mrb_->exc, nullptr);
        engine_context.mrb = mrb_;
        // The engine's runtime calls now go to the recorder.
        engine_context.runtime = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$runtime"));
        // Returns 1 on success; SDL_GetError carries the reason otherwise.
        ASSERT_EQ(game_intern_names(&engine_context), 1) << SDL_GetError();
        // Discards messages from earlier setup so log_lines() sees only what the test caused.
        log_.take_messages();
    }
    void TearDown() override {
        // The engine lets go of its controllers first, then the test's own handles close, then
        // virtual devices detach.
        controllers_quit(&engine_context);
        for (SDL_Joystick *j : handles_) SDL_JoystickClose(j);
        // Detaching shifts later device indices down, so walking from the top keeps every
        // remaining index valid.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        }
        mrb_close(mrb_);
        engine_context = saved_;
        SDL_Quit();
    }

    // Attaches a virtual device: a gamepad SDL maps by itself, or a bare
    // joystick SDL knows no mapping for. Returns its instance id.
    SDL_JoystickID attach(bool gamepad, Uint16 product, Uint16 vendor = kVendor) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 6;
        // One button per SDL controller button, so the tests can press a controller button by its
        // number on the joystick.
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // The hat exists only on the bare joystick, which has no mapping to turn it into a d-pad.
        desc.nhats = gamepad ? 0 : 1;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = gamepad ? "Test Pad" : "Test Stick";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        return SDL_JoystickGetDeviceInstanceID(index);
    }
    // Device indices shift as devices come and go, so the current index is found again from the
    // instance id.
    void detach(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
                return;
            }
        }
        FAIL() << "no device " << id;
    }
    // A handle of the test's own, to move the virtual device's inputs.
    SDL_Joystick *handle(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_Joystick *j = SDL_JoystickOpen(i);
                handles_.push_back(j);
                return j;
            }
        }
        return nullptr;
    }
    // Hands every pending device event to the engine, as the simulation tick does.
    void deliver() {
        // The peeked range takes every joystick and controller event off the queue, but only the
        // four add and remove types reach the engine; the rest are dropped.
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED) == 1) {
            if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_JOYDEVICEREMOVED || e.type == SDL_CONTROLLERDEVICEADDED ||
                e.type == SDL_CONTROLLERDEVICEREMOVED) {
                simulation_handle_event(&engine_context, nullptr, &e);
            }
        }
    }
    // The runtime calls since the last look, one inspect text per line.
    std::string calls() {
        // Inspects each recorded call, joins them with newlines and clears the list, so an empty
        // list gives "" and one connection gives "[:controller_one_connected]".
        mrb_value text = mrb_load_string(mrb_, "s = $runtime.calls.map(&:inspect).join(\"\\n\"); $runtime.calls = []; s");
        return std::string(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    }
    std::string log_lines() {
        std::string out;
        for (const std::string &m : log_.take_messages()) out += m + "\n";
        return out;
    }
    // The 1-based player number holding the device, or 0 when no slot has it.
    int slot_of(SDL_JoystickID id) {
        for (int p = 0; p < ENGINE_PLAYERS; ++p) {
            SDL_GameController *c = engine_context.controllers[p];
            if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return p + 1;
        }
        return 0;
    }
    // One tick's controller work: report, then poll.
    std::string tick() {
        // Reports the states left by the previous poll before polling again, so a press first
        // reaches the runtime on the tick after the poll that saw it.
        controllers_report_buttons(&engine_context);
        SDL_GameControllerUpdate();
        controllers_poll(&engine_context);
        return calls();
    }

    mlk_test::LogScope log_;
    mrb_state *mrb_ = nullptr;
    EngineContext saved_{};
    // Handles opened through handle(), owned by the fixture.
    std::vector<SDL_Joystick *> handles_;
};

TEST_F(Controllers, FourPlayersGetSlotsTheFifthIsRefusedAndAFreedSlotIsReused) {
    std::vector<SDL_JoystickID> ids;
    // Five pads with products 1 to 5; with four slots only the first four are connected.
    for (Uint16 p = 1; p <= 5; ++p) ids.push_back(attach(true, p));
    deliver();
    EXPECT_EQ(calls(), "[:controller_one_connected]\n[:controller_two_connected]\n[:controller_three_connected]\n"
                       "[:controller_four_connected]");
    const std::string log = log_lines();
    EXPECT_EQ(mlk_test::lines_containing(log, "No available controller slots, ignoring.").size(), 1u) << log;
    EXPECT_NE(log.find("New controller info:\n  Instance: " + std::to_string(ids[0]) + "\n  Device name: Test Pad\n"),
              std::string::npos)
        << log;
    // The product is logged in hex without padding: product 1 shows as 0x1.
    EXPECT_NE(log.find("  USB Vendor: 0x1209\n  USB Product: 0x1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Controller Mapping: "), std::string::npos) << log;
    EXPECT_NE(log.find("  Assigned to: player 4\n"), std::string::npos) << log;
    EXPECT_EQ(slot_of(ids[4]), 0);

    // Removing player two reports both the lost slot and the raw joystick's instance id.
    detach(ids[1]);
    deliver();
    EXPECT_EQ(calls(), "[:controller_two_disconnected]\n[:rawjoystick_disconnected, " + std::to_string(ids[1]) + "]");
    EXPECT_NE(log_lines().find("Game controller disconnect: instance=" + std::to_string(ids[1]) +
                               " (Test Pad)\nThis was player two's controller.\n"),
              std::string::npos);
    // The next pad fills the freed second slot.
    const SDL_JoystickID again = attach(true, 6);
    deliver();
    EXPECT_EQ(calls(), "[:controller_two_connected]");
    EXPECT_EQ(slot_of(again), 2);
}

// One admission of a single device under one value of the configuration cvar.
struct AdmissionCase {
    const char *name;
    int config_ui;
    bool gamepad;
    Uint16 vendor, product;
    int slot;          // player slot the device ends in, 0 for none
    bool raw;          // reported as a raw joystick
    const char *log;   // a line the admission logs
};

class Admission : public Controllers, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, FollowsTheConfigurationCvar) {
    const AdmissionCase &c = GetParam();
    // The cases use 0, 1 and -1 for this field.
    engine_context.controller_config_ui = c.config_ui;
    const SDL_JoystickID id = attach(c.gamepad, c.product, c.vendor);
    deliver();
    EXPECT_EQ(slot_of(id), c.slot);
    const std::string seen = calls();
    // A raw joystick is reported with its instance id followed by a name that begins "Test ".
    EXPECT_EQ(seen.find("[:rawjoystick_connected, " + std::to_string(id) + ", \"Test ") != std::string::npos, c.raw) << seen;
    const std::string log = log_lines();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    if (c.raw) {
        // The raw joystick is the engine's until its device goes.
        EXPECT_NE(SDL_JoystickFromInstanceID(id), nullptr);
        detach(id);
        deliver();
        EXPECT_NE(log_lines().find("Joystick jid " + std::to_string(id) + " disconnected."), std::string::npos);
        EXPECT_EQ(calls(), "[:rawjoystick_disconnected, " + std::to_string(id) + "]");
        EXPECT_EQ(SDL_JoystickFromInstanceID(id), nullptr) << "closed when removed";
    }
}

// Under 0 gamepads take slots and unknown joysticks become raw; under 1 even a gamepad becomes
// raw; under -1 gamepads still take slots but unknown joysticks are ignored; the last case's
// vendor and product pair is ignored under 0.
INSTANTIATE_TEST_SUITE_P(
    Host, Admission,
    ::testing::Values(
        AdmissionCase{"GamepadByDefault", 0, true, kVendor, 1, 1, false, "  Assigned to: player 1"},
        AdmissionCase{"UnknownJoystickByDefault", 0, false, kVendor, 2, 0, true,
                      "New non-controller joystick connected! idx=0 name='Test Stick' vendor=0x1209, product=0x2, ignore=false"},
        AdmissionCase{"EverythingThroughTheScreen", 1, true, kVendor, 3, 0, true, "Game controller connect: idx=0 (Test Pad)"},
        AdmissionCase{"NoRawJoysticks", -1, false, kVendor, 4, 0, false,
                      "New non-controller joystick connected, but cvar_controller_config_ui is set to not configure them. "
                      "Ignoring."},
        AdmissionCase{"GamepadsStillWithoutRawJoysticks", -1, true, kVendor, 5, 1, false, "  Assigned to: player 1"},
        AdmissionCase{"ThreeDimensionalMouseIgnored", 0, false, 0x046D, 0xC626, 0, false,
                      "vendor=0x46D, product=0xC626, ignore=true"}),
    [](const auto &info) { return std::string(info.param.name); });

// One input moved on a fresh pad and the virtual buttons it must light, by index.
struct ReadCase {
    const char *name;
    int axis;        // SDL axis index of the virtual pad, or -1
    Sint16 value;
    int button;      // SDL button of the virtual pad, or -1
    std::vector<int> pressed;
};

class Read : public Controllers, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, TurnsSticksTriggersAndButtonsIntoVirtualButtons) {
    const ReadCase &c = GetParam();
    const SDL_JoystickID id = attach(true, 1);
    deliver();
    SDL_Joystick *j = handle(id);
    if (c.axis >= 0) SDL_JoystickSetVirtualAxis(j, c.axis, c.value);
    if (c.button >= 0) SDL_JoystickSetVirtualButton(j, c.button, 1);
    SDL_GameControllerUpdate();
    // Four stick axes and 30 virtual buttons; only axes below 4 are compared, so trigger cases
    // check buttons alone.
    int32_t axes[4];
    uint8_t pressed[30];
    controllers_read(engine_context.controllers[0], axes, pressed);
    std::vector<int> got;
    for (int i = 0; i < 30; ++i) {
        if (pressed[i]) got.push_back(i);
    }
    EXPECT_EQ(got, c.pressed);
    if (c.axis >= 0 && c.axis < 4) {
        EXPECT_EQ(axes[c.axis], c.value);
    }
}

// A stick counts only past 20000 in size: 20000 lights nothing while 20001 lights RIGHT. Up on a
// stick is negative, and a d-pad press lights both the plain and the directional button.
INSTANTIATE_TEST_SUITE_P(
    Host, Read,
    ::testing::Values(
        ReadCase{"Resting", -1, 0, -1, {}},
        ReadCase{"LeftStickJustShortOfRight", SDL_CONTROLLER_AXIS_LEFTX, 20000, -1, {}},
        ReadCase{"LeftStickRight", SDL_CONTROLLER_AXIS_LEFTX, 20001, -1, {CONTROLLER_BUTTON_RIGHT}},
        ReadCase{"LeftStickUpIsNegative", SDL_CONTROLLER_AXIS_LEFTY, -20001, -1, {CONTROLLER_BUTTON_UP}},
        ReadCase{"RightStickJustShortOfUp", SDL_CONTROLLER_AXIS_RIGHTY, -20000, -1, {}},
        ReadCase{"RightStickLeft", SDL_CONTROLLER_AXIS_RIGHTX, -32768, -1, {CONTROLLER_BUTTON_LEFT}},
        ReadCase{"RightStickDown", SDL_CONTROLLER_AXIS_RIGHTY, 32767, -1, {CONTROLLER_BUTTON_DOWN}},
        ReadCase{"LeftTrigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, -1, {CONTROLLER_BUTTON_L2}},
        ReadCase{"RightTrigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, -1, {CONTROLLER_BUTTON_R2}},
        ReadCase{"DpadUpIsAlsoUp", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_UP, {CONTROLLER_BUTTON_UP, CONTROLLER_BUTTON_DIRECTIONAL_UP}},
        ReadCase{"DpadRight", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                 {CONTROLLER_BUTTON_RIGHT, CONTROLLER_BUTTON_DIRECTIONAL_RIGHT}},
        ReadCase{"A", -1, 0, SDL_CONTROLLER_BUTTON_A, {CONTROLLER_BUTTON_A}},
        ReadCase{"B", -1, 0, SDL_CONTROLLER_BUTTON_B, {CONTROLLER_BUTTON_B}},
        ReadCase{"Back", -1, 0, SDL_CONTROLLER_BUTTON_BACK, {CONTROLLER_BUTTON_SELECT}},
        ReadCase{"Guide", -1, 0, SDL_CONTROLLER_BUTTON_GUIDE, {CONTROLLER_BUTTON_HOME}},
        ReadCase{"Start", -1, 0, SDL_CONTROLLER_BUTTON_START, {CONTROLLER_BUTTON_START}},
        ReadCase{"LeftShoulder", -1, 0, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {CONTROLLER_BUTTON_L1}},
        ReadCase{"RightStickClick", -1, 0, SDL_CONTROLLER_BUTTON_RIGHTSTICK, {CONTROLLER_BUTTON_R3}}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs controllers_update_states on one button, index 7, at a time.
TEST(ControllerStates, PressHeldReleaseAcrossPollsAndReports) {
    // Each row: pressed at the poll, and the state after it.
    struct Row {
        uint8_t pressed;
        int32_t before, after;
    };
    // A DOWN not yet reported stays DOWN whether or not the button is still pressed, so a short
    // press is never lost; RELEASED pressed again turns DOWN.
    const Row rows[] = {
        {1, CONTROLLER_STATE_IDLE, CONTROLLER_STATE_DOWN},
        {1, CONTROLLER_STATE_DOWN, CONTROLLER_STATE_DOWN},  // not reported yet: still a press
        {1, CONTROLLER_STATE_HELD, CONTROLLER_STATE_HELD},
        {0, CONTROLLER_STATE_HELD, CONTROLLER_STATE_RELEASED},
        {0, CONTROLLER_STATE_DOWN, CONTROLLER_STATE_DOWN},  // a press the runtime has not heard of yet
        {0, CONTROLLER_STATE_IDLE, CONTROLLER_STATE_IDLE},
        {1, CONTROLLER_STATE_RELEASED, CONTROLLER_STATE_DOWN},
        {0, CONTROLLER_STATE_RELEASED, CONTROLLER_STATE_RELEASED},
    };
    for (const Row &row : rows) {
        int32_t states[30] = {};
        uint8_t pressed[30] = {};
        states[7] = row.before;
        pressed[7] = row.pressed;
        controllers_update_states(states, pressed);
        EXPECT_EQ(states[7], row.after) << "pressed " << int(row.pressed) << " from " << row.before;
    }
}

// Since tick() reports before it polls, every state reaches the runtime one tick after the poll
// that saw it; 15 is A and 14 is B in the reports.
TEST_F(Controllers, HoldingAReportsDownHeldUpAndABlipReportsDownUp) {
    const SDL_JoystickID id = attach(true, 1);
    deliver();
    calls();
    SDL_Joystick *j = handle(id);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(tick(), "[:controller_key_down, 1, 15]");
    EXPECT_EQ(tick(), "[:controller_key_held, 1, 15]");
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 0);
    // The release is polled in this tick, after the report, so the runtime hears held once more
    // before up.
    EXPECT_EQ(tick(), "[:controller_key_held, 1, 15]");
    EXPECT_EQ(tick(), "[:controller_key_up, 1, 15]");
    EXPECT_EQ(tick(), "");
    // Seen pressed at exactly one poll: down, then up, never held.
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
    EXPECT_EQ(tick(), "");
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 0);
    EXPECT_EQ(tick(), "[:controller_key_down, 1, 14]");
    EXPECT_EQ(tick(), "[:controller_key_up, 1, 14]");
    // Sticks: raw values per player, zero without a controller.
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTX, -1234);
    tick();
    // Axis 2 is the right stick's x; player two has no controller and reads 0.
    EXPECT_EQ(engine_context.analog_axes[0][2], -1234);
    EXPECT_EQ(engine_context.analog_axes[1][2], 0);
}

TEST_F(Controllers, ConfigurationScreenMapsARawJoystickIntoAController) {
    mlk_test::TempDir base;
    const SDL_JoystickID id = attach(false, 7);
    deliver();
    ASSERT_NE(calls().find("rawjoystick_connected"), std::string::npos);
    char guid[33];
    // Index 0 is the one attached stick, so this GUID is its own.
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(0), guid, sizeof guid);
    const std::string mapping = std::string(guid) + ",Mapped Stick,a:b3,b:b2,leftx:a0,lefty:a1,";
    ASSERT_EQ(controllers_add_mapping(base.path().c_str(), mapping.c_str()), 1) << SDL_GetError();
    // A second add appends the same line again; the file keeps both.
    ASSERT_EQ(controllers_add_mapping(base.path().c_str(), mapping.c_str()), 1) << SDL_GetError();
    EXPECT_EQ(base.read("user_controller_mappings.txt"), mapping + "\n" + mapping + "\n");

    // An instance id no device has returns 0 and changes nothing.
    EXPECT_EQ(controllers_convert_raw_joystick(id + 100), 0) << "an unknown id does nothing";
    ASSERT_EQ(controllers_convert_raw_joystick(id), 1) << SDL_GetError();
    EXPECT_EQ(calls(), "[:controller_one_connected]");
    EXPECT_EQ(slot_of(id), 1);
    // SDL also announces the newly mapped device; it keeps its one slot.
    deliver();
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(engine_context.controllers[1], nullptr);
    EXPECT_EQ(controllers_close_raw_joystick(id), 0) << "no longer a raw joystick";

    SDL_Joystick *j = handle(id);
    SDL_JoystickSetVirtualButton(j, 3, 1);
    tick();
    // The mapping's a:b3 makes joystick button 3 report as A (15), reached on the second tick as
    // with any press.
    EXPECT_EQ(tick(), "[:controller_key_down, 1, 15]") << "the mapping's a is the device's button 3";
    // Text that is not a mapping returns 0.
    EXPECT_EQ(controllers_add_mapping(base.path().c_str(), "not a mapping"), 0);
}

// A call into the runtime whose name or arguments were made outside its
// protection aborted the process when the interpreter had no memory left:
// the raise found no Ruby frame. Each case starves the interpreter in a child
// process, which must live through the call (it fails and is logged).
TEST_F(Controllers, CallsIntoTheRuntimeLiveThroughAnInterpreterOutOfMemory) {
    // prepare runs in this process; starved runs in a child whose interpreter allocations all
    // fail.
    struct Case {
        const char *name;
        std::function<void()> prepare;  // in this process, while memory lasts
        std::function<void()> starved;  // in the child, every interpreter allocation refused
    };
    SDL_JoystickID pad = 0;
    const std::vector<Case> cases = {
        {"a controller takes a player slot", [&] { attach(true, 1); }, [&] { deliver(); }},
        {"a controller leaves its slot",
         [&] {
             pad = attach(true, 2);
             deliver();
         },
         [&] {
             detach(pad);
             deliver();
         }},
        {"a raw joystick arrives", [&] { attach(false, 3); }, [&] { deliver(); }},
        {"a button is reported",
         [&] { engine_context.controller_keys[0][CONTROLLER_BUTTON_A] = CONTROLLER_STATE_DOWN; },
         [&] { controllers_report_buttons(&engine_context); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Each prepare builds on the state the earlier cases left in this process.
        mlk_test::expect_survives_starved_interpreter(mrb_, c.starved);
    }
}

TEST_F(Controllers, ClosingARawJoystickLetsGoOfTheDevice) {
    const SDL_JoystickID id = attach(false, 8);
    deliver();
    calls();
    ASSERT_NE(SDL_JoystickFromInstanceID(id), nullptr);
    // Closing returns 1 once and lets go of the device; a second close finds no raw joystick and
    // returns 0.
    EXPECT_EQ(controllers_close_raw_joystick(id), 1);
    EXPECT_EQ(SDL_JoystickFromInstanceID(id), nullptr);
    EXPECT_EQ(controllers_close_raw_joystick(id), 0);
    // Its removal finds nothing more to close.
    detach(id);
    deliver();
    // The removal is still reported to the runtime even though the joystick was already closed.
    EXPECT_EQ(calls(), "[:rawjoystick_disconnected, " + std::to_string(id) + "]");
}

}  // namespace

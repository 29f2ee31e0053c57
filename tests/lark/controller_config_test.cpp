// The controller configuration screen driven through the runtime's raw
// joystick methods and the keyboard, frame by frame: the mapping lines it
// builds (half axes merged or inverted, skipped and repeated controls, going
// back, starting over), which devices it converts, how it ends, and that the
// game's tick waits while it shows. The engine's joystick doors are replaced
// by recorders here; the executable's tests drive the real ones.
#include <sstream>
#include <string>
#include <vector>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

constexpr const char *kGuid = "03000000091200000700000000000000";
constexpr int kFade = 92;  // frames for a fade in or out to finish, with a margin

class ControllerConfig : public RuntimeHarness {
protected:
    void start() {
        start_game();
        ruby(R"RUBY(
$calls = []
m = $vex.ffi_misc
[:close_raw_joystick, :add_controller_config, :convert_rawjoystick_to_controller].each do |n|
  m.define_singleton_method(n) { |*a| $calls << [n, *a]; nil }
end
$cc = $vex.controller_config
)RUBY");
    }
    void connect(int jid, const std::string &name, const std::string &guid = kGuid) {
        ruby("$vex.rawjoystick_connected(" + std::to_string(jid) + ", " + inspected(name) + ", " + inspected(guid) + ")");
    }
    void key(int code) {
        ruby("$vex.key_down_raw " + std::to_string(code) + ", 0");
        frames(1);
        ruby("$vex.key_up_raw " + std::to_string(code) + ", 0");
        frames(1);
    }
    // One scripted step on joystick jid: "b3" presses and releases button 3,
    // "h0.4" moves hat 0 to 4 and back, "-a2"/"+a2" pushes axis 2 that way
    // from near its rest, far, and back; "space", "backspace" and "escape"
    // are key presses.
    void step(const std::string &s, int jid = 7) {
        const std::string id = std::to_string(jid);
        if (s == "space") {
            key(32);
        } else if (s == "backspace") {
            key(8);
        } else if (s == "escape") {
            key(27);
        } else if (s[0] == 'b') {
            ruby("$vex.rawjoystick_button " + id + ", " + s.substr(1) + ", true; $vex.rawjoystick_button " + id + ", " +
                 s.substr(1) + ", false");
            frames(1);
        } else if (s[0] == 'h') {
            const std::string hat = s.substr(1, s.find('.') - 1), value = s.substr(s.find('.') + 1);
            ruby("$vex.rawjoystick_hat " + id + ", " + hat + ", " + value + "; $vex.rawjoystick_hat " + id + ", " + hat +
                 ", 0");
            frames(1);
        } else {
            const std::string sign = s[0] == '-' ? "-" : "", axis = s.substr(2);
            ruby("[2000, 20000, 32767, 5000, 0].each { |v| $vex.rawjoystick_axis " + id + ", " + axis + ", " + sign +
                 "v }");
            frames(1);
        }
    }
    void steps(const std::vector<std::string> &list, int jid = 7) {
        for (const std::string &s : list) step(s, jid);
    }
    std::string prefix(const std::string &name) { return std::string(kGuid) + "," + name + ",platform:Linux,"; }
    std::string calls() { return ruby("c = $calls; $calls = []; c"); }
};

struct MappingCase {
    const char *name;
    const char *device;
    std::vector<std::string> steps;  // after the fade-in, until the screen plays around
    const char *bindings;            // what follows ",platform:Linux,"
};

class Mapping : public ControllerConfig, public ::testing::WithParamInterface<MappingCase> {};

std::vector<std::string> skips(int n) { return std::vector<std::string>(static_cast<size_t>(n), "space"); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(Mapping, BuildsTheLineFromTheControlsPressed) {
    const MappingCase &c = GetParam();
    start();
    ASSERT_EQ(ruby("$vex.platform"), "\"Linux\"");
    connect(7, c.device);
    frames(kFade);
    ASSERT_EQ(ruby("[$cc.should_tick?, $cc.fading]"), "[true, 0]");
    steps(c.steps);
    ASSERT_EQ(ruby("$cc.playing_around?"), "true") << ruby("$cc.current_part");
    std::string device = c.device;
    for (char &ch : device) {
        if (ch == ',') ch = ' ';
    }
    EXPECT_EQ(ruby("$cc.build_binding_string"), inspected(prefix(device) + c.bindings));
    step("space");
    EXPECT_EQ(calls(), "[[:add_controller_config, " + inspected(prefix(device) + c.bindings) +
                           "], [:convert_rawjoystick_to_controller, 7]]");
}

INSTANTIATE_TEST_SUITE_P(
    Lark, Mapping,
    ::testing::Values(
        MappingCase{"EveryKindOfInput",
                    "Pad, Deluxe, Mk 2",
                    {"b0", "b1", "b2", "b3", "-a0", "+a0", "-a1", "+a1", "b4", "+a3", "-a3", "-a4", "space", "space",
                     "b5", "+a5", "b6", "b7", "h0.1", "h0.2", "h0.4", "h0.8", "b8", "space", "b9"},
                    "a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b4,rightx:a3~,-righty:-a4,leftshoulder:b5,"
                    "lefttrigger:+a5,rightshoulder:b6,righttrigger:b7,dpup:h0.1,dpright:h0.2,dpdown:h0.4,"
                    "dpleft:h0.8,back:b8,start:b9"},
        MappingCase{"EverythingSkipped", "Plain", skips(25), ""},
        // The second press of button 0 is refused: B keeps waiting for button 1.
        MappingCase{"AnInputServesOnePart", "Plain", std::vector<std::string>{"b0", "b0", "b1"} + skips(23),
                    "a:b0,b:b1"},
        // Backspace on the first part does nothing; going back from part 4
        // twice frees buttons 3 and 2, which X and Y then take the other way round.
        MappingCase{"GoingBackFreesTheInputs", "Plain",
                    std::vector<std::string>{"backspace", "b0", "b1", "b2", "b3", "backspace", "backspace", "b3", "b2"} +
                        skips(21),
                    "a:b0,b:b1,x:b3,y:b2"},
        // Halves on different axes, or one half alone, stay as they are.
        MappingCase{"HalvesThatDoNotPairStaySeparate", "Plain",
                    skips(4) + std::vector<std::string>{"-a0", "+a1", "space", "-a2"} + skips(17),
                    "-leftx:-a0,+leftx:+a1,+lefty:-a2"},
        MappingCase{"PositiveHalfAloneAndAHatDirectionTwice", "Plain",
                    skips(6) + std::vector<std::string>{"+a1", "h0.1", "h0.1"} + skips(17),
                    "-lefty:+a1,+lefty:h0.1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ControllerConfig, EscapeWhilePlayingAroundStartsOverAndDoesNotAlsoIgnoreTheController) {
    start();
    connect(7, "Plain");
    frames(kFade);
    steps(std::vector<std::string>{"b0"} + skips(24));
    ASSERT_EQ(ruby("$cc.playing_around?"), "true");
    step("escape");
    // The same press does not also start the fade-out that ignores the device.
    EXPECT_EQ(ruby("[$cc.playing_around?, $cc.fading, $cc.current_part, $cc.bindings, $cc.used_bindings]"),
              "[false, 0, 0, [], {}]");
    steps(std::vector<std::string>{"b0", "b1"} + skips(23) + std::vector<std::string>{"space"});
    EXPECT_EQ(calls(), "[[:add_controller_config, " + inspected(prefix("Plain") + "a:b0,b:b1") +
                           "], [:convert_rawjoystick_to_controller, 7]]");
}

TEST_F(ControllerConfig, TheGameWaitsWhileTheScreenShowsAndRunsOnAfterItsFadeOut) {
    start();
    connect(7, "Plain");
    ruby("$ticks = []");
    frames(3);
    EXPECT_EQ(ruby("[$ticks, $cc.should_tick?, $cc.fading]"), "[[], true, 1]");
    // Inputs during the fade-in are not learned.
    step("b0");
    EXPECT_EQ(ruby("$cc.bindings"), "[]");
    frames(kFade);
    // Inputs from another joystick are not learned either.
    step("b0", 8);
    EXPECT_EQ(ruby("$cc.bindings"), "[]");
    steps(skips(25) + std::vector<std::string>{"space"});
    EXPECT_EQ(ruby("[$ticks, $cc.fading, $cc.target]"), "[[], -1, [-1, {:name=>\"Plain\", :guid=>\"" + std::string(kGuid) +
                                                            "\"}]]");
    frames(kFade);
    EXPECT_EQ(ruby("[$cc.should_tick?, $ticks.empty?]"), "[false, false]");
    EXPECT_EQ(calls(), "[[:add_controller_config, " + inspected(prefix("Plain")) +
                           "], [:convert_rawjoystick_to_controller, 7]]")
        << "a converted device is no raw joystick to close";
}

struct EndCase {
    const char *name;
    const char *ending;  // Ruby run while the screen asks
    const char *calls;   // the engine doors used from then on
};

class Ending : public ControllerConfig, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ending, FadesOutWithoutAMapping) {
    const EndCase &c = GetParam();
    start();
    connect(7, "Plain");
    frames(kFade);
    steps({"b0", "b1"});
    ruby(c.ending);
    frames(2);
    EXPECT_EQ(ruby("[$cc.fading, $cc.should_tick?]"), "[-1, true]");
    // Nothing is learned while it fades out.
    step("b2");
    EXPECT_EQ(ruby("$cc.bindings"), "[\"b0\", \"b1\"]");
    ruby("$ticks = []");
    frames(kFade);
    EXPECT_EQ(ruby("[$cc.should_tick?, $ticks.empty?]"), "[false, false]");
    EXPECT_EQ(calls(), c.calls);
    // It is not offered again until it reconnects.
    frames(3);
    EXPECT_EQ(ruby("$cc.target"), "nil");
}

INSTANTIATE_TEST_SUITE_P(
    Lark, Ending,
    ::testing::Values(
        EndCase{"EscapeIgnoresTheController", "$vex.key_down_raw 27, 0", "[[:close_raw_joystick, 7]]"},
        // The device being configured is no longer waiting, yet its removal ends the screen.
        EndCase{"TheJoystickIsRemoved", "$vex.rawjoystick_disconnected 7", "[[:close_raw_joystick, 7]]"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ControllerConfig, OneConfigurationConvertsEveryDeviceOfThatGuidAndTheNextDeviceComesAfter) {
    start();
    connect(7, "Plain");
    connect(9, "Plain");
    connect(-1, "Negative");
    connect(11, "No guid", "");
    connect(12, "Other", "03000000091200000800000000000000");
    connect(13, "Plain");
    ruby("$vex.rawjoystick_disconnected 13");
    EXPECT_EQ(ruby("$cc.raw_joysticks.keys"), "[7, 9, 11, 12]");
    frames(kFade);
    steps(std::vector<std::string>{"b0"} + skips(24) + std::vector<std::string>{"space"});
    EXPECT_EQ(calls(), "[[:close_raw_joystick, 13], [:add_controller_config, " + inspected(prefix("Plain") + "a:b0") +
                           "], [:convert_rawjoystick_to_controller, 7], [:convert_rawjoystick_to_controller, 9]]");
    frames(kFade);
    // The converted device and the one without a GUID are passed over.
    EXPECT_EQ(ruby("[$cc.target, $cc.raw_joysticks]"),
              "[[12, {:name=>\"Other\", :guid=>\"03000000091200000800000000000000\"}], {}]");
}

TEST_F(ControllerConfig, DrawsThePictureThePromptAndThePulsingHighlight) {
    start();
    connect(7, "Plain");
    frames(2);
    // Fading in: the picture and the message only, at the fade's opacity.
    EXPECT_EQ(ruby("$args.outputs.primitives.map { |p| [p[:primitive_marker], p[:path] || p[:text], p[:a] < 255] }"),
              "[[:solid, nil, true], [:sprite, \"marrowlark-controller.png\", true], [:label, \"Plain\", true], "
              "[:label, \"We don't recognize this controller, so tell us about it!\", false]]");
    frames(kFade);
    steps({"b0", "b1", "b2"});
    expect_rows([this](const std::string &code) { return ruby(code); },
                {
                    {"$args.outputs.primitives.select { |p| p[:primitive_marker] == :label }.map { |p| [p[:text], "
                     "p[:x], p[:y], p[:size_enum], p[:alignment_enum]] }",
                     "[[\"Plain\", 640, 700, 2, 1], [\"We don't recognize this controller, so tell us about it!\", "
                     "640, 650, 0, 1], [\"Please press the Y button.\", 640, 575, 0, 1], [\"[ESCAPE]: Ignore "
                     "controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button\", 640, 90, 0, 1]]"},
                    {"$args.outputs.primitives.select { |p| p[:primitive_marker] == :border }.map { |p| [p[:x], "
                     "p[:y], p[:w], p[:h], p[:r], p[:g], p[:b]] }",
                     "[[919, 365, 41, 41, 255, 0, 0], [918, 364, 43, 43, 255, 0, 0], [917, 363, 45, 45, 255, 0, 0]]"},
                    {"$args.outputs.primitives.find { |p| p[:primitive_marker] == :sprite }.values_at(:x, :y, :w, :h, :a)",
                     "[0, 0, 1280, 720, 255]"},
                });
    // The highlight pulses up to full and back down.
    ruby("$alphas = []");
    for (int i = 0; i < 60; ++i) {
        frames(1);
        ruby("$alphas << $args.outputs.primitives.find { |p| p[:primitive_marker] == :border }[:a]");
    }
    EXPECT_EQ(ruby("[$alphas.max, $alphas.min, $alphas.include?(255), $alphas.each_cons(2).all? { |a, b| (a - b).abs "
                   "== 10 || [a, b].include?(255) || [a, b].include?(0) }]"),
              "[255, 0, true, true]");
    // Playing around lights the parts whose inputs are held.
    steps(skips(22));
    ruby("$vex.rawjoystick_button 7, 1, true; $vex.rawjoystick_axis 7, 4, -3000; $vex.rawjoystick_axis 7, 4, -30000");
    frames(1);
    EXPECT_EQ(ruby("$args.outputs.primitives.select { |p| p[:primitive_marker] == :border && p[:w] == 41 }.map { |p| "
                   "[p[:x], p[:y], p[:a]] }"),
              "[[960, 323, 255]]")
        << "axis 4 was never bound, button 1 is B";
    EXPECT_EQ(ruby("$args.outputs.primitives.select { |p| p[:primitive_marker] == :label }.map { |p| p[:text] }"),
              "[\"Plain\", \"Now play around with the controller, and make sure it feels right!\", \"[ESCAPE]: "
              "Reconfigure, [SPACE]: Save this configuration\"]");
    // Trying the mapping out learns nothing: an unbound button does not take the last part.
    steps({"b12", "h1.2"});
    EXPECT_EQ(ruby("[$cc.playing_around?, $cc.bindings.compact, $cc.used_bindings.keys]"),
              "[true, [\"b0\", \"b1\", \"b2\"], [\"b0\", \"b1\", \"b2\"]]");
}

TEST_F(ControllerConfig, ADisabledScreenLetsTheGameRun) {
    start();
    ruby("$vex.disable_controller_config!; $ticks = []");
    connect(7, "Plain");
    frames(3);
    EXPECT_EQ(ruby("[$cc.should_tick?, $ticks.length]"), "[false, 3]");
    ruby("$vex.enable_controller_config!");
    frames(1);
    EXPECT_EQ(ruby("[$cc.should_tick?, $cc.target[0]]"), "[true, 7]");
}

}  // namespace
}  // namespace mlk_test

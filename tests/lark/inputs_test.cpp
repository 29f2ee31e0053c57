// Inputs as the game reads them, driven through the bridge methods the engine
// calls: key names and their shift and control forms, the frame-by-frame life
// of key and controller flags, directions, touches, the analog sticks, and how
// the bridge feeds the recorder and obeys a running replay.
#include <string>
#include <vector>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Checks how the game's input objects answer after events are pushed through the bridge object
// `$vex`, one Ruby snippet at a time. Each test boots or starts the recording game, delivers raw
// events, and then either reads the inputs directly or runs frames while an `$on_tick` hook
// appends a snapshot to `$seen`, whose last entry is compared with an expected Ruby inspect
// string. The parameterised suites hold their tables of cases in plain structs. The later tests
// replace `$recording` methods with singleton methods to watch what the bridge hands to the
// recorder and whether it obeys a running replay.
class Inputs : public RuntimeHarness {};

// One raw key event and what the game must see in the key_down set right after it, with no frame
// run in between.
struct KeyCase {
    const char *name;
    // Raw key code as handed to `key_down_raw`; codes above 0x40000000 in the table are keys with
    // no character, so their expected char is nil.
    long code;
    // Modifier bit mask passed alongside the code; the cases show that shift bits turn the
    // character into its shifted form unless the caps-lock bit in 0x2001 is set as well.
    int modifiers;
    const char *seen;  // [key_down names, key_down.char]
};

// Fixture for the parameterised key table; it adds nothing to the harness beyond the parameter.
class KeyPress : public RuntimeHarness, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyPress, NamesTheKeyAndItsCharacter) {
    boot();
    const KeyCase &c = GetParam();
    // The key is read straight after the event, so the expectation covers the bridge's naming and
    // not any frame-to-frame bookkeeping.
    ruby("$vex.key_down_raw " + std::to_string(c.code) + ", " + std::to_string(c.modifiers));
    // Both parts come back as one inspect string, e.g. code 49 with modifier 1 must give
    // `[[:exclamation_point, :shift], "!"]`.
    EXPECT_EQ(ruby("k = $args.inputs.keyboard.key_down; [k.truthy_keys, k.char]"), c.seen);
}

// The first field of each case is used as the test's name suffix, so every name must be unique and
// valid as an identifier.
INSTANTIATE_TEST_SUITE_P(
    Lark, KeyPress,
    ::testing::Values(
        KeyCase{"ShiftOne", 49, 1, "[[:exclamation_point, :shift], \"!\"]"},
        KeyCase{"RightShiftLetter", 97, 2, "[[:a, :shift], \"A\"]"},
        KeyCase{"BothShiftsSlash", 47, 3, "[[:question_mark, :shift], \"?\"]"},
        KeyCase{"ShiftBackquote", 96, 1, "[[:tilde, :shift], \"~\"]"},
        KeyCase{"ShiftQuote", 39, 1, "[[:double_quotation_mark, :shift], \"\\\"\"]"},
        KeyCase{"ShiftMinus", 45, 1, "[[:underscore, :shift], \"_\"]"},
        // Shift with caps lock on is not a plain shift: the character stays.
        KeyCase{"ShiftWithCapsLock", 49, 0x2001, "[[:one, :shift], \"1\"]"},
        KeyCase{"ControlAltMeta", 120, 0x40 | 0x100 | 0x400, "[[:x, :alt, :meta, :control], \"x\"]"},
        KeyCase{"Backspace", 8, 0, "[[:backspace], \"\\b\"]"},
        KeyCase{"Tab", 9, 0, "[[:tab], \"\\t\"]"},
        KeyCase{"Delete", 127, 0, "[[:delete], \"\\x7f\"]"},
        KeyCase{"SuperscriptTwo", 178, 0, "[[:superscript_two], \"\\xc2\\xb2\"]"},
        KeyCase{"SectionSign", 167, 0, "[[:section_sign], \"\\xc2\\xa7\"]"},
        KeyCase{"OrdinalIndicator", 186, 0, "[[:ordinal_indicator], \"\\xc2\\xba\"]"},
        KeyCase{"Home", 0x4000004A, 0, "[[:home], nil]"},
        KeyCase{"PageDown", 0x4000004E, 0, "[[:pagedown], nil]"},
        KeyCase{"RightControlWithItsBit", 0x400000E4, 0x80, "[[:control_right, :control], nil]"},
        KeyCase{"RightGui", 0x400000E7, 0x800, "[[:meta_right, :meta], nil]"},
        KeyCase{"F1LeavesTheKeyboardAlone", 0x4000003A, 0, "[[], nil]"}),
    [](const auto &info) { return std::string(info.param.name); });

// Guards against key readers resolving to methods a game defines on Object: every key name is
// defined globally to return :game, and no reader may return that value.
TEST_F(Inputs, EveryKeyNameIsAReaderEvenWhenTheGameDefinesTheSameMethods) {
    // A game's top-level method is a method of every object; every key name
    // is made one here, the way a game with a method `p` or `hash` would.
    game_.write("app/main.rb", std::string(kRecordingGame) +
                                   "VEX::KeyboardKeys.method_names.each { |n| Object.send(:define_method, n) { |*a| :game } }\n");
    // `p` answering :game confirms that the global methods are really in place before any reader
    // is checked.
    start_game();
    ASSERT_EQ(ruby("p"), ":game");
    ruby("$names = VEX::KeyboardKeys.method_names; $kb = $args.inputs.keyboard");
    // Before any key is set, the key_down reader, the plain keyboard reader and the ctrl_ form
    // must all be falsy for every name.
    EXPECT_EQ(ruby("$names.select { |n| $kb.key_down.send(n) || $kb.send(n) || $kb.send(\"ctrl_#{n}\") }"), "[]");
    // Setting every name at once stores the current tick count in each slot.
    ruby("$kb.key_down.set $names");
    // Each slot must hold exactly the tick count, which shows that `set` stores the tick and not
    // true.
    EXPECT_EQ(ruby("$names.reject { |n| $kb.key_down.send(n) == Kernel.tick_count }"), "[]");
    EXPECT_EQ(ruby("$names.reject { |n| $kb.send(n) && $kb.send(\"ctrl_#{n}\") }"), "[]");
    // At this point the tick count is 0, so `p` and `hash` read 0 rather than :game; `p!` returns
    // the 0 and clears the slot, which is why the plain `p` after it is nil.
    EXPECT_EQ(ruby("[$kb.p, $kb.key_down.hash, $kb.key_down.p!, $kb.key_down.p]"), "[0, 0, 0, nil]");
}

// The ctrl_ form counts only in the frame a key goes down while a control modifier bit is on;
// holding the key afterwards leaves just the plain form.
TEST_F(Inputs, ControlFormNeedsTheKeyPressedWhileControlIsDown) {
    boot();
    ruby("$seen = []; $on_tick = lambda { |args| k = args.inputs.keyboard; $seen << [!!k.c, !!k.ctrl_c] }");
    start_game();
    // The second step releases c and presses a control key, so neither form is true; the third
    // step presses c with bit 0x40 set, which makes both true.
    const std::vector<std::pair<const char *, const char *>> steps = {
        {"$vex.key_down_raw 99, 0", "[true, false]"},
        {"$vex.key_up_raw 99, 0; $vex.key_down_raw 0x400000E0, 0x40", "[false, false]"},
        {"$vex.key_down_raw 99, 0x40", "[true, true]"},
        {"nil", "[true, false]"},  // c held now, no longer pressed
    };
    for (const auto &[event, seen] : steps) {
        ruby(event);
        // One frame per step makes `$seen.last` the snapshot taken by the hook for exactly that
        // event.
        frames(1);
        EXPECT_EQ(ruby("$seen.last"), seen) << event;
    }
}

// An unknown key name must raise with the whole list of key names and, where one is close enough,
// a suggested spelling.
TEST_F(Inputs, UnknownKeyNamesRaiseWithTheListAndASuggestion) {
    boot();
    const std::string error = ruby("$args.inputs.keyboard.key_down.spaec");
    // The message must begin with the error header followed by the list, which starts at :a and
    // then :b.
    EXPECT_EQ(error.rfind("raised: * ERROR:\n** :a\n** :b\n", 0), 0u) << error;
    EXPECT_NE(error.find("** :meta_right\n\nThere is no key on the keyboard called :spaec (Did you mean :space?).\n"
                         "Full list of available keys =:points_up:=.\n"),
              std::string::npos)
        << error;
    // :qwerty is too far from any name to get a suggestion, and the same wording must come from
    // the plain reader, the ctrl_ form and the bang reader on key_held.
    for (const char *call : {"$args.inputs.keyboard.qwerty", "$args.inputs.keyboard.ctrl_qwerty",
                             "$args.inputs.keyboard.key_held.qwerty!"}) {
        const std::string text = ruby(call);
        EXPECT_NE(text.find("There is no key on the keyboard called :qwerty.\n"), std::string::npos) << call << ": " << text;
    }
    // Setting an unknown name in a key set fails through the raw-key message rather than the
    // reader message.
    EXPECT_EQ(ruby("$args.inputs.keyboard.key_down.set [:qwerty]").rfind("raised: * ERROR:\nThe raw key", 0), 0u);
    // A key the table has no name for arrives as its own character.
    EXPECT_EQ(ruby("$vex.key_down_raw 233, 0").rfind("raised: * ERROR:\nThe raw key 233 arrived as", 0), 0u);
}

// A key set stores the tick count for each name it sets; a false flag stores false, and a bang
// reader returns the value and clears the slot.
TEST_F(Inputs, KeySetsStoreTheTickCountAndTakeItBack) {
    start_game();
    frames(2);
    // After two frames the tick count is 2, so :a and :hash read 2 while :b reads false and is
    // left out of `truthy_keys`; `a!` returns 2 and leaves `a` nil.
    EXPECT_EQ(ruby("k = VEX::KeyboardKeys.new; k.set [:a, :hash]; k.set [:b], false; "
                   "[k.truthy_keys, k.b, k.a!, k.a, k.hash]"),
              "[[:a, :hash], false, 2, nil, 2]");
    // `clear_key` drops only the given name and leaves the other slots as they were.
    EXPECT_EQ(ruby("k = VEX::KeyboardKeys.new; k.set [:a, :b]; k.clear_key :a; k.truthy_keys"), "[:b]");
}

// Follows both the arrow reader and the direction reader through overlapping presses of the left
// arrow and the letter a, alongside the per-frame lists of keys that went down, are held or came
// up.
TEST_F(Inputs, KeyListsAndFramesOfTheArrowKeys) {
    boot();
    ruby("$seen = []; $on_tick = lambda { |args| k = args.inputs.keyboard; "
         "$seen << [k.left, k.left_arrow, k.key[:down], k.key[:held], k.key[:up]].map { |v| v.is_a?(Array) ? v : !!v } }");
    start_game();
    // The arrow counts in the frame it goes down and while held, not in the frame it comes up.
    const std::vector<std::pair<const char *, const char *>> steps = {
        {"$vex.key_down_raw 0x40000050, 0", "[true, true, [:left], [], []]"},
        {"nil", "[true, true, [], [:left], []]"},
        {"$vex.key_down_raw 97, 0", "[true, true, [:a], [:left], []]"},
        {"$vex.key_up_raw 0x40000050, 0", "[true, false, [], [:a], [:left]]"},  // the letter a is a left of its own
        {"nil", "[true, false, [], [:a], []]"},
        {"$vex.key_up_raw 97, 0", "[false, false, [], [], [:a]]"},
        {"nil", "[false, false, [], [], []]"},
    };
    // Each key shows in the down list only in its first frame, then moves to the held list, and
    // shows in the up list only in the frame of its release.
    for (const auto &[event, seen] : steps) {
        ruby(event);
        frames(1);
        EXPECT_EQ(ruby("$seen.last"), seen) << event;
    }
}

// Every arrow form, frame by frame: [left_right, up_down, the arrow's own reader, the direction reader].
struct ArrowCase {
    // Used as the test's name suffix.
    const char *name;
    long code;
    const char *arrow;      // left_arrow, right_arrow, ...
    const char *direction;  // left, right, ...
    const char *pressed;    // what the game sees in the frame the key goes down (and while held)
};

class ArrowFrames : public RuntimeHarness, public ::testing::WithParamInterface<ArrowCase> {};

// Each arrow must count on its own reader, on its direction reader and in the matching axis from
// the frame it goes down until the frame it comes up, which reads as no input at all.
TEST_P(ArrowFrames, CountFromTheFrameTheKeyGoesDownUntilItComesUp) {
    const ArrowCase &c = GetParam();
    boot();
    ruby(std::string("$seen = []; $on_tick = lambda { |args| k = args.inputs.keyboard; "
                     "$seen << [k.left_right, k.up_down, !!k.") + c.arrow + ", !!k." + c.direction + "] }");
    start_game();
    const std::string code = std::to_string(c.code);
    // The snapshot expected in both frames after the release: both axes 0 and both readers false.
    const std::string none = "[0, 0, false, false]";
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"$vex.key_down_raw " + code + ", 0", c.pressed},
        {"nil", c.pressed},
        {"$vex.key_up_raw " + code + ", 0", none},
        {"nil", none},
    };
    for (const auto &[event, seen] : steps) {
        ruby(event);
        frames(1);
        EXPECT_EQ(ruby("$seen.last"), seen) << event;
    }
}

// Left and down give -1 on their axes, right and up give +1.
INSTANTIATE_TEST_SUITE_P(Lark, ArrowFrames,
                         ::testing::Values(ArrowCase{"Left", 0x40000050, "left_arrow", "left", "[-1, 0, true, true]"},
                                           ArrowCase{"Right", 0x4000004F, "right_arrow", "right", "[1, 0, true, true]"},
                                           ArrowCase{"Up", 0x40000052, "up_arrow", "up", "[0, 1, true, true]"},
                                           ArrowCase{"Down", 0x40000051, "down_arrow", "down", "[0, -1, true, true]"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Presses and releases that fall between two frames: each press is seen.
struct QuickPressCase {
    // Used as the test's name suffix.
    const char *name;
    const char *events;                   // all delivered before one frame
    std::vector<const char *> frames;     // [key_down.a, key_held.a, key_up.a, left] of the frames that follow
    // Defaults to the Ruby nil so that the frame before the events delivers nothing.
    const char *before = "nil";           // delivered a frame before the events
};

class QuickPress : public RuntimeHarness, public ::testing::WithParamInterface<QuickPressCase> {};

// Several events delivered between the same two frames must still show as a press for at least one
// frame, then as a release or a hold, depending on the last event.
TEST_P(QuickPress, IsDownForAFrameThenUp) {
    const QuickPressCase &c = GetParam();
    boot();
    ruby("$seen = []; $on_tick = lambda { |args| k = args.inputs.keyboard; "
         "$seen << [!!k.key_down.a, !!k.key_held.a, !!k.key_up.a, !!k.left_arrow] }");
    start_game();
    // This frame runs before the tested events so that a case can begin with the key already down
    // or already pressed and released.
    ruby(c.before);
    frames(1);
    // Every event lands before the next frame, and each following frame's snapshot is checked in
    // order.
    ruby(c.events);
    for (size_t i = 0; i < c.frames.size(); ++i) {
        frames(1);
        EXPECT_EQ(ruby("$seen.last"), c.frames[i]) << "frame " << i;
    }
}

// The cases show the rules: a press followed by a release gives a down frame and then an up frame,
// and a press that comes after a release cancels that release.
INSTANTIATE_TEST_SUITE_P(
    Lark, QuickPress,
    ::testing::Values(
        QuickPressCase{"PressAndRelease", "$vex.key_down_raw 97, 0; $vex.key_up_raw 97, 0",
                       {"[true, false, false, false]", "[false, false, true, false]", "[false, false, false, false]"}},
        QuickPressCase{"ArrowPressAndRelease", "$vex.key_down_raw 0x40000050, 0; $vex.key_up_raw 0x40000050, 0",
                       {"[false, false, false, true]", "[false, false, false, false]"}},
        // Pressed again before the frame: the key is down, then held.
        QuickPressCase{"PressReleasePress", "$vex.key_down_raw 97, 0; $vex.key_up_raw 97, 0; $vex.key_down_raw 97, 0",
                       {"[true, false, false, false]", "[false, true, false, false]", "[false, true, false, false]"}},
        // Released and pressed again between two frames: a new press.
        QuickPressCase{"HeldKeyReleasedAndPressedAgain", "$vex.key_up_raw 97, 0; $vex.key_down_raw 97, 0",
                       {"[true, true, false, false]", "[false, true, false, false]"}, "$vex.key_down_raw 97, 0"},
        // Pressed, released and pressed again across a frame: the held-back
        // release is forgotten by the new press.
        QuickPressCase{"TapThenPressBeforeTheReleaseFrame", "$vex.key_down_raw 97, 0",
                       {"[true, true, false, false]", "[false, true, false, false]"},
                       "$vex.key_down_raw 97, 0; $vex.key_up_raw 97, 0"},
        QuickPressCase{"ResetForgetsAHeldBackRelease",
                       "$vex.key_down_raw 97, 0; $vex.key_up_raw 97, 0; $args.inputs.keyboard.clear",
                       {"[false, false, false, false]", "[false, false, false, false]"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A key or button setup together with the object whose direction readers are checked, with no
// frame run after the setup.
struct DirectionCase {
    const char *name;
    const char *setup;  // run on the keyboard ($kb) and controller one ($c1)
    const char *seen;   // [left_right, up_down, directional_vector, directional_angle] of the object
    const char *of;     // "$kb", "$c1" or "$args.inputs"
};

class Directions : public RuntimeHarness, public ::testing::WithParamInterface<DirectionCase> {};

// The readers are taken on the object named by the case, so one table covers the keyboard,
// controller one and the inputs object that combines them.
TEST_P(Directions, CombineIntoVectorAndAngle) {
    start_game();
    const DirectionCase &c = GetParam();
    ruby(std::string("$kb = $args.inputs.keyboard; $c1 = $args.inputs.controller_one; ") + c.setup);
    const std::string of = c.of;
    EXPECT_EQ(ruby("[" + of + ".left_right, " + of + ".up_down, " + of + ".directional_vector, " + of + ".directional_angle]"),
              c.seen);
}

// Diagonals are scaled to unit length (0.707106781186547 on each axis) and keep the angle of the
// diagonal, e.g. up plus right gives 45.0; with nothing pressed the vector and angle are nil, and
// left wins when left and right are both held.
INSTANTIATE_TEST_SUITE_P(
    Lark, Directions,
    ::testing::Values(
        DirectionCase{"Nothing", "", "[0, 0, nil, nil]", "$args.inputs"},
        DirectionCase{"HeldLeftArrow", "$kb.key_held.set [:left]", "[-1, 0, {:x=>-1, :y=>0}, 180.0]", "$kb"},
        DirectionCase{"DownWithS", "$kb.key_down.set [:s]", "[0, -1, {:x=>0, :y=>-1}, -90.0]", "$kb"},
        DirectionCase{"UpAndRightIsADiagonal", "$kb.key_held.set [:up, :right]",
                      "[1, 1, {:x=>0.707106781186547, :y=>0.707106781186547}, 45.0]", "$kb"},
        DirectionCase{"LeftWinsOverRight", "$kb.key_held.set [:a, :d]", "[-1, 0, {:x=>-1, :y=>0}, 180.0]", "$kb"},
        DirectionCase{"ControllerDownLeft", "$c1.key_held.activate :down; $c1.key_down.activate :left",
                      "[-1, -1, {:x=>-0.707106781186547, :y=>-0.707106781186547}, -135.0]", "$c1"},
        DirectionCase{"ControllerPressedThisFrameIsADirection", "$c1.key_down.activate :up", "[0, 1, {:x=>0, :y=>1}, 90.0]", "$c1"},
        DirectionCase{"ControllerReleasedThisFrameIsNoDirection", "$c1.key_up.activate :up", "[0, 0, nil, nil]", "$c1"},
        // The keyboard answers first; the controller fills in what it leaves.
        DirectionCase{"InputsCombineKeyboardAndController", "$kb.key_held.set [:right]; $c1.key_held.activate :up",
                      "[1, 1, {:x=>1, :y=>0}, 0.0]", "$args.inputs"},
        DirectionCase{"InputsFallBackToTheController", "$c1.key_held.activate :up", "[0, 1, {:x=>0, :y=>1}, 90.0]",
                      "$args.inputs"}),
    [](const auto &info) { return std::string(info.param.name); });

// Including the directional helpers into a class that lacks their base methods raises and reports
// each required method as true or false.
TEST_F(Inputs, DirectionalHelpersNeedTheMethodsTheyBuildOn) {
    boot();
    // The class defines only `up` and `key_down`, so exactly those two must be reported true.
    const std::string error = ruby("Class.new { def up; end; def key_down; end; include VEX::DirectionalInputHelperMethods }");
    EXPECT_EQ(error.rfind("raised: * ERROR:\n", 0), 0u) << error;
    EXPECT_NE(error.find(" must implement the following methods to include ~DirectionalInputHelperMethods~:\n"
                         "** up: true\n** down: false\n** left: false\n** right: false\n** key_held: false\n"
                         "** key_down: true\nPlease implement the methods that returned false inthe list above.\n"),
              std::string::npos)
        << error;
}

// A controller button goes from down to held to up over successive frames and is cleared from
// every set once a frame has passed, and `active` is true only in frames that had an event.
TEST_F(Inputs, ControllerButtonsGoDownHeldUpAndLeaveTheFrameClean) {
    boot();
    ruby("$seen = []; $on_tick = lambda { |args| c = args.inputs.controller_two; "
         "$seen << [c.key_down.a, c.key_held.a, c.key_up.a, c.active] }");
    start_game();
    // Button slots hold the tick count + 1 of the frame they were set in.
    const std::vector<std::pair<const char *, const char *>> steps = {
        {"$vex.controller_key_down 2, 15", "[1, nil, nil, true]"},
        {"$vex.controller_key_held 2, 15", "[nil, 2, nil, true]"},
        {"$vex.controller_key_held 2, 15", "[nil, 2, nil, true]"},
        {"$vex.controller_key_up 2, 15", "[nil, nil, 4, true]"},
        {"nil", "[nil, nil, nil, false]"},
        {"$vex.key_down_player_two 15", "[6, nil, nil, true]"},
        {"$vex.key_held_player_two 15", "[nil, 7, nil, true]"},
        {"$vex.key_up_player_two 15", "[nil, nil, 8, true]"},
    };
    // The first step runs in tick 0 and stores 1. The second held step again reads 2, so a held
    // slot keeps the value from the frame it was first set in. The up in tick 3 stores 4.
    for (const auto &[event, seen] : steps) {
        ruby(event);
        frames(1);
        EXPECT_EQ(ruby("$seen.last"), seen) << event;
    }
    // An unknown raw button code fails as a lookup error in the bridge.
    EXPECT_EQ(ruby("$vex.controller_key_down 1, 5"), "raised: Key not found: 5 (KeyError)");
    // A player number beyond the known controllers fails in the layout, with a message naming the
    // player, the raw key and the event.
    EXPECT_EQ(ruby("$vex.controller_key_held 5, 15"),
              "raised:   * ERROR:\n  Layout#set_key failed for player_num: 5, raw_key: 15, event: held.\n (RuntimeError)");
    // back and guide answer from the same slots as select and home, while `truthy_keys` lists only
    // the names that were activated; 9 is the tick count of 8 plus one.
    EXPECT_EQ(ruby("c = $args.inputs.controller_one; c.key_held.activate :select; c.key_held.activate :home; "
                   "[c.key_held.back, c.key_held.guide, c.key_held.truthy_keys]"),
              "[9, 9, [:select, :home]]");
    // Down and held reported with no frame between (a tick too soon after
    // the last frame runs none): the game still sees the press.
    ruby("$vex.controller_key_down 2, 15; $vex.controller_key_held 2, 15");
    // Down and held are delivered together, yet the first frame still shows the press, and the
    // second shows only the hold, with `active` false because no new event arrived.
    frames(2);
    EXPECT_EQ(ruby("$seen.last(2)"), "[[9, 9, nil, true], [nil, 9, nil, false]]");
}

// Runs each of the 4 players against the 3 events: the key_<event>_player_<word> method used in
// replays must leave the same three sets as the live controller_key_<event> method with the
// player's number.
TEST_F(Inputs, TwelveReplayMethodsActLikeTheLiveOnes) {
    boot();
    const char *words[] = {"one", "two", "three", "four"};
    const char *events[] = {"down", "held", "up"};
    for (int p = 0; p < 4; ++p) {
        for (const char *event : events) {
            const std::string state = "c = $args.inputs.controllers[" + std::to_string(p) + "]; "
                                      "[c.key_down.truthy_keys, c.key_held.truthy_keys, c.key_up.truthy_keys]";
            // Clearing before each delivery keeps the state left by earlier loop runs out of the
            // comparison.
            ruby("$args.inputs.clear");
            ruby(std::string("$vex.key_") + event + "_player_" + words[p] + " 17");
            const std::string replayed = ruby(state);
            ruby("$args.inputs.clear");
            ruby(std::string("$vex.controller_key_") + event + " " + std::to_string(p + 1) + ", 17");
            EXPECT_EQ(replayed, ruby(state)) << event << " " << words[p];
            // Keeps the equality check from passing just because both calls changed nothing.
            EXPECT_NE(replayed, "[[], [], []]");
        }
    }
}

// A raw stick value and the raw reading, fraction and `active` flag expected after it.
struct AnalogCase {
    const char *name;
    int value;
    const char *seen;  // [raw, perc, active]
};

class Analog : public RuntimeHarness, public ::testing::WithParamInterface<AnalogCase> {};

// Raw stick values are truncated toward zero to whole thousands and the fraction is truncated
// toward zero to quarters; e.g. 20001 becomes 20000, and 20000 out of 32000 is 0.625, which gives
// 0.5.
TEST_P(Analog, TruncatesTowardZeroInThousandsAndQuarters) {
    boot();
    ruby("$vex.right_analog_y_player_3(" + std::to_string(GetParam().value) + ")");
    EXPECT_EQ(ruby("c = $args.inputs.controller_three; [c.right_analog_y_raw, c.right_analog_y_perc, c.active]"),
              GetParam().seen);
}

// Values inside ±999 truncate to 0 and count as no input; 32767 and -32768 truncate to ±32000,
// which is the full ±1.0.
INSTANTIATE_TEST_SUITE_P(Lark, Analog,
                         ::testing::Values(AnalogCase{"NoiseBelowZero", -1, "[0, 0.0, false]"},
                                           AnalogCase{"NoiseAboveZero", 999, "[0, 0.0, false]"},
                                           AnalogCase{"JustUnderAnEighth", 1999, "[1000, 0.0, true]"},
                                           AnalogCase{"NegativeJustUnderAnEighth", -1999, "[-1000, 0.0, true]"},
                                           AnalogCase{"Quarter", 8000, "[8000, 0.25, true]"},
                                           AnalogCase{"NegativeQuarterAndABit", -8999, "[-8000, -0.25, true]"},
                                           AnalogCase{"Half", 20001, "[20000, 0.5, true]"},
                                           AnalogCase{"FullRight", 32767, "[32000, 1.0, true]"},
                                           AnalogCase{"FullLeft", -32768, "[-32000, -1.0, true]"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A stick value that truncates to the reading already stored does not make the controller active,
// and moving back to 0 is not counted as input either.
TEST_F(Inputs, AnUnchangedStickIsNoInput) {
    start_game();
    ruby("$vex.left_analog_x_player_1 5000");
    frames(1);
    // 5999 truncates to the 5000 stored a frame earlier, so the controller stays inactive.
    ruby("$vex.left_analog_x_player_1 5999");
    EXPECT_EQ(ruby("c = $args.inputs.controller_one; [c.left_analog_x_raw, c.active]"), "[5000, false]");
    ruby("$vex.left_analog_x_player_1 0");
    EXPECT_EQ(ruby("c = $args.inputs.controller_one; [c.left_analog_x_raw, c.left_analog_x_perc, c.active]"), "[0, 0.0, false]");
}

// Fingers are numbered in the order they touch, y is turned up against a 720-high screen, and
// finger_left and finger_right are taken from the two sides of the screen's middle.
TEST_F(Inputs, FingersKeepTheirOrderAndSplitAtTheMiddleOfTheScreen) {
    start_game();
    // y 700 reads as 20 and y 20 reads as 700; x 100 is the left finger and x 1000 the right one.
    ruby("$vex.finger_down 1, 100, 700; $vex.finger_down 2, 1000, 20");
    EXPECT_EQ(ruby("i = $args.inputs; [i.finger_one.touch_order, i.finger_one.y, i.finger_two.x, i.finger_left, i.finger_right]"),
              "[0, 20, 1000, {:x=>100, :y=>20, :w=>1, :h=>1}, {:x=>1000, :y=>700, :w=>1, :h=>1}]");
    // Moving an unknown finger 9 is ignored; after finger 1 lifts, finger_one is nil and the left
    // side is empty.
    ruby("$vex.finger_move 2, 900, 30; $vex.finger_move 9, 1, 1; $vex.finger_up 1");
    EXPECT_EQ(ruby("i = $args.inputs; [i.finger_one, i.finger_two.x, i.finger_left, i.finger_right && 1, i.touch.keys]"),
              "[nil, 900, nil, 1, [2]]");
    // Finger 3 gets touch order 2 even though only one other finger is down, so numbering
    // continues while any finger remains down.
    ruby("$vex.finger_down 3, 640, 0");
    EXPECT_EQ(ruby("i = $args.inputs; [i.touch[3].touch_order, i.finger_left, i.finger_right[:x]]"), "[2, nil, 1000]")
        << "a finger on the middle line is on neither side";
    // With every finger up, the order starts again from 0 for the next touch.
    ruby("$vex.finger_up 2; $vex.finger_up 3; $vex.finger_down 4, 10, 10");
    EXPECT_EQ(ruby("i = $args.inputs; [i.touch[4].touch_order, i.finger_one.x, i.finger_right]"), "[0, 10, nil]")
        << "the count starts again once every finger is up";
    // `first_tick_down` is true only until a frame has run.
    frames(1);
    EXPECT_EQ(ruby("$args.inputs.touch[4].first_tick_down"), "false");
    // The split follows the screen, not the grid's origin.
    ruby("$args.grid.origin_center!; $vex.finger_up 4; $vex.finger_down 5, 600, 360; $vex.finger_down 6, 700, 360");
    // With the grid origin centred, x 600 and 700 read as -40 and 60, so the middle line is still
    // the middle of the screen.
    EXPECT_EQ(ruby("i = $args.inputs; [i.finger_left[:x], i.finger_right[:x]]"), "[-40, 60]");
}

// Wheel events within one frame add up, and the moved flag, relative motion, wheel and text input
// last for that one frame only.
TEST_F(Inputs, WheelAddsUpWithinAFrameAndMouseFlagsLastOneFrame) {
    boot();
    ruby("$seen = []; $on_tick = lambda { |args| m = args.inputs.mouse; "
         "$seen << [m.wheel && [m.wheel[:x], m.wheel[:y], m.wheel[:inverted]], m.moved, m.relative_x, m.relative_y, "
         "args.inputs.text.dup] }");
    start_game();
    // The two wheel events add to x 1+3 = 4 and y 2-5 = -3; the relative move goes from (10, 700)
    // to (15, 690).
    ruby("$vex.mouse_move 10, 700; $vex.mouse_wheel 1, 2, false; $vex.mouse_wheel 3, -5, true; "
         "$vex.mouse_move_relative 15, 690, 5, -10; $vex.textinput 'h'; $vex.textinput 'i'");
    frames(1);
    // Not grabbed, the relative motion comes from the position change: x 15-10 = 5, and y, turned
    // up, from 20 to 30 = 10. Both text inputs are kept in order.
    EXPECT_EQ(ruby("$seen.last"), "[[4, -3, false], true, 5, 10, [\"h\", \"i\"]]");
    frames(1);
    // One frame later every per-frame mouse value is reset and the text list is empty.
    EXPECT_EQ(ruby("$seen.last"), "[nil, false, 0, 0, []]");
    // With grab mode 2 the engine's own deltas are used instead, with y negated, so (7, 3) reads
    // as (7, -3).
    ruby("$args.inputs.mouse.grab_mode = 2; $vex.mouse_move_relative 15, 690, 7, 3");
    frames(1);
    EXPECT_EQ(ruby("$seen.last[2, 2]"), "[7, -3]") << "grabbed, the engine's motion counts, y turned up";
}

// Every event that reaches the bridge is handed to `record_input_history`, in the form the replay
// methods take.
TEST_F(Inputs, BridgeOffersEveryEventToTheRecorder) {
    start_game();
    ruby("$recorded = []; $recording.define_singleton_method(:record_input_history) { |*a| $recorded << a }");
    // The stick value -1 truncates to 0, which leaves the stored reading unchanged, so it is not
    // expected in the list.
    ruby("$vex.key_down_raw 97, 0; $vex.key_up_raw 97, 0; $vex.mouse_move_relative 10, 20, 1, 2; "
         "$vex.mouse_button_pressed 3; $vex.mouse_button_up 3; $vex.mouse_wheel 0, 1, true; "
         "$vex.finger_down 4, 5, 6; $vex.finger_move 4, 7, 8; $vex.finger_up 4; "
         "$vex.controller_key_held 3, 15; $vex.left_analog_x_player_2(-1); $vex.left_analog_x_player_2 1999");
    // mouse_move_relative is recorded as a plain mouse_move with its position only, controller 3's
    // held event under the player-three replay name, and 1999 as the truncated 1000.
    EXPECT_EQ(ruby("$recorded"),
              "[[:key_down_raw, 97, 0], [:key_up_raw, 97, 0], [:mouse_move, 10, 20], [:mouse_button_pressed, 3], "
              "[:mouse_button_up, 3], [:mouse_wheel, 0, 1, true], [:finger_down, 4, 5, 6], [:finger_move, 4, 7, 8], "
              "[:finger_up, 4], [:key_held_player_three, 15], [:left_analog_x_player_2, 1000]]");
}

// While `is_replaying?` is true, live events change nothing, events marked :replay are applied,
// and a live press of the backquote key calls `stop_replay`.
TEST_F(Inputs, DuringAReplayOnlyReplayedEventsCountAndAConsoleKeyStopsIt) {
    start_game();
    ruby("$stops = 0; $recording.define_singleton_method(:is_replaying?) { true }; "
         "$recording.define_singleton_method(:stop_replay) { |*a| $stops += 1 }");
    // All of these are live events, so none may reach the inputs and none may stop the replay.
    ruby("$vex.key_down_raw 97, 0; $vex.mouse_move 100, 100; $vex.controller_key_down 1, 15; "
         "$vex.left_analog_y_player_1 9000; $vex.finger_down 1, 2, 3; $vex.textinput 'x'");
    EXPECT_EQ(ruby("i = $args.inputs; [i.keyboard.key_down.truthy_keys, i.mouse.x, i.controller_one.key_down.a, "
                   "i.controller_one.left_analog_y_raw, i.touch.length, i.text, $stops]"),
              "[[], 0, nil, 0, 0, [], 0]");
    // The same kinds of event, tagged :replay as the last argument, must be applied.
    ruby("$vex.key_down_raw 98, 0, :replay; $vex.mouse_move 100, 100, :replay; $vex.key_down_player_one 15, :replay; "
         "$vex.left_analog_y_player_1 9000, :replay");
    EXPECT_EQ(ruby("i = $args.inputs; [i.keyboard.key_down.truthy_keys, i.mouse.x, !!i.controller_one.key_down.a, "
                   "i.controller_one.left_analog_y_raw]"),
              "[[:b], 100, true, 9000]");
    // Code 96 is the same key as in the ShiftBackquote case; it stops the replay once and is not
    // added to the keys that went down.
    ruby("$vex.key_down_raw 96, 0");
    EXPECT_EQ(ruby("[$stops, $args.inputs.keyboard.key_down.truthy_keys]"), "[1, [:b]]");
}

// Clearing the inputs empties every key list, the mouse buttons and click, every touch and finger
// side, and the controllers' sets.
TEST_F(Inputs, ResetForgetsEveryInput) {
    start_game();
    ruby("$vex.key_down_raw 97, 0; $vex.mouse_button_pressed 1; $vex.finger_down 1, 2, 3; $vex.controller_key_down 1, 15");
    ruby("$args.inputs.clear");
    // The keyboard's lists are flattened so that any key left in any of them would show.
    EXPECT_EQ(ruby("i = $args.inputs; [i.keyboard.key.values.flatten, i.mouse.button_bits, i.mouse.click, i.touch, "
                   "i.finger_one, i.finger_left, i.controller_one.key_down.truthy_keys]"),
              "[[], 0, nil, {}, nil, nil, []]");
}

}  // namespace
}  // namespace mlk_test

// Input through the real engine: SDL events pushed into a child running the
// real start-up and render loop reach the game's args.inputs. The game writes
// one report line per frame; the child waits on it to push the next events,
// and the test judges the whole report afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_child.h"
#include "tests/support/support.h"

namespace {

// Every game in this file starts from these metadata lines; the Pointer test rewrites the file
// with an orientation line appended.
const char *kMetadata = "devid=t\ndevtitle=T\ngameid=inputs\ngametitle=Inputs\nversion=1\n";

// A game whose tick body is `body`; `report line` appends to the report.
std::string game_source(const std::string &report, const std::string &body, const std::string &extra = "") {
    // The game's `report` helper opens REPORT in append mode on each call, so each call adds one
    // line and nothing earlier is lost; `extra` is placed before `tick`, so it can define modules
    // or prepend to classes before the first frame.
    return "REPORT = '" + report + "'\n"
           "def report line\n  File.open(REPORT, 'a') { |f| f.write(line.to_s + \"\\n\") }\nend\n" +
           extra + "def tick args\n" + body + "\nend\n";
}

// Only lines ended by a newline are returned, so a line the child has half written is left out: "1
// a=-\n2 a=" gives just {"1 a=-"}.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// The value after "name=" in a report line, up to the next blank.
std::string field(const std::string &line, const std::string &name) {
    // The leading blank keeps one name from matching inside another or inside a value; in "7
    // a=down down=a,shift" a search for "a" finds " a=" and not the "a" in "down=a".
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    // This skips the blank, the name and the '='; with " a=" found at 1 and name "a", the value
    // starts at 1 + 1 + 2 = 4.
    const size_t start = at + name.size() + 2;
    const size_t end = line.find(' ', start);
    // A missing field gives an empty string, and the last field on a line runs to the line's end.
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The field's values over the report's frame lines, with runs of equal values merged.
std::vector<std::string> runs(const std::vector<std::string> &lines, const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        // Frame lines start with the tick count, so this skips other lines, such as the "log ..."
        // lines the controller test adds.
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        const std::string v = field(line, name);
        // Equal neighbours collapse, so the values "-", "-", "down", "held", "held" become "-",
        // "down", "held"; the result shows the order of states, not how long each lasted.
        if (out.empty() || out.back() != v) out.push_back(v);
    }
    return out;
}

class InputsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        game_.write("metadata/game_metadata.txt", kMetadata);
        // The default font is copied into the game folder as font.ttf before every run.
        mlk_test::copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
    }
    // Runs the game and returns its report; the child's status must be 0.
    std::string run(const std::string &body, const std::function<int(mlk_test::EngineChild &)> &script,
                    const std::string &extra = "", const std::function<void()> &before = nullptr) {
        // Each run rewrites main.rb, so a test's body and extra code replace those of any earlier
        // run in the same fixture.
        game_.write("app/main.rb", game_source(report_, body, extra));
        mlk_test::EngineChildRun r;
        r.game_dir = game_.path();
        // This SDL hint lets joystick events reach the child even while its window lacks focus.
        r.env = {"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"};
        // The joystick test uses this hook to write its mapping file; other tests pass nothing.
        r.before_startup = before;
        r.script = script;
        // A non-zero status is the number the script returned at the step that failed (2, 3, 4,
        // ...), which the message below reports with the whole report.
        const int status = mlk_test::run_engine_child(r, report_);
        const std::string text = mlk_test::read_file(report_);
        EXPECT_EQ(status, 0) << "the script's step that failed; report:\n"
                             << text << "engine output:\n"
                             << (game_.exists("report.txt.out") ? game_.read("report.txt.out") : "");
        return text;
    }
    mlk_test::TempDir game_;
    std::string report_ = game_ / "report.txt";
};

TEST_F(InputsE2E, KeyGoesDownForOneFrameThenHeldThenUpAndShiftMakesTheCharacter) {
    // A frame reports one state for `a`, chosen in the order down, held, up, so a frame where the
    // key is both down and held shows as 'down'.
    const std::string body =
        "k = args.inputs.keyboard\n"
        "a = k.key_down.a ? 'down' : k.key_held.a ? 'held' : k.key_up.a ? 'up' : '-'\n"
        "report \"#{args.state.tick_count} a=#{a} down=#{k.key_down.truthy_keys.join(',')} char=#{k.key_down.char}\"";
    const std::string report = run(body, [](mlk_test::EngineChild &c) {
        // The first report line means the game is ticking, so events pushed from here on are not
        // lost to start-up.
        if (!c.frames_until(" a=")) return 2;
        c.push(mlk_test::key_event(SDL_KEYDOWN, SDLK_a, 0));
        if (!c.frames_until("a=held")) return 3;
        c.push(mlk_test::key_event(SDL_KEYUP, SDLK_a, 0));
        // After 'up', three more lines are awaited so the report also shows the key back at '-'.
        if (!c.frames_until("a=up") || !c.frames_for_lines(3)) return 4;
        // The left shift modifier with the 1 key must yield the shifted character.
        c.push(mlk_test::key_event(SDL_KEYDOWN, SDLK_1, KMOD_LSHIFT));
        if (!c.frames_until("char=!") || !c.frames_for_lines(1)) return 5;
        return 0;
    });
    const std::vector<std::string> lines = split_lines(report);
    // Each state forms one run, in order: the key is first down, then held over later frames, then
    // up, then idle again.
    EXPECT_EQ(runs(lines, "a"), (std::vector<std::string>{"-", "down", "held", "up", "-"})) << report;
    // Counting frames rather than runs checks that 'down' and 'up' each last exactly one frame.
    int down_frames = 0, up_frames = 0;
    for (const std::string &line : lines) {
        down_frames += field(line, "a") == "down";
        up_frames += field(line, "a") == "up";
    }
    EXPECT_EQ(down_frames, 1) << report;
    EXPECT_EQ(up_frames, 1) << report;
    // Shift+1 is one press of the exclamation point, not of the digit.
    const std::vector<std::string> shifted = mlk_test::lines_containing(report, "down=exclamation_point");
    ASSERT_EQ(shifted.size(), 1u) << report;
    // The frame lists both pressed keys, exclamation_point and then shift, and its char is "!".
    EXPECT_EQ(field(shifted[0], "down") + " " + field(shifted[0], "char"), "exclamation_point,shift !");
}

// The arrow keys through the real engine, frame by frame: a direction from
// the frame the key goes down until the frame it comes up.
TEST_F(InputsE2E, ArrowCountsFromTheFrameItGoesDownUntilTheFrameItComesUp) {
    // For each frame the report gives left_right, the left_arrow state and the left key's down,
    // held and up flags.
    const std::string body =
        "k = args.inputs.keyboard\n"
        "report \"#{args.state.tick_count} lr=#{k.left_right} arrow=#{!!k.left_arrow} down=#{!!k.key_down.left} "
        "held=#{!!k.key_held.left} up=#{!!k.key_up.left}\"";
    const std::string report = run(body, [](mlk_test::EngineChild &c) {
        if (!c.frames_until(" lr=")) return 2;
        c.push(mlk_test::key_event(SDL_KEYDOWN, SDLK_LEFT, 0));
        // Two more frames after the first held frame give the report a stretch where the key is
        // steadily held.
        if (!c.frames_until("held=true") || !c.frames_for_lines(2)) return 3;
        c.push(mlk_test::key_event(SDL_KEYUP, SDLK_LEFT, 0));
        if (!c.frames_until("up=true") || !c.frames_for_lines(2)) return 4;
        return 0;
    });
    const std::vector<std::string> lines = split_lines(report);
    // left_right reads 0 before the press, -1 while the key is down or held, and 0 again after.
    EXPECT_EQ(runs(lines, "lr"), (std::vector<std::string>{"0", "-1", "0"})) << report;
    const std::vector<std::string> down = mlk_test::lines_containing(report, "down=true");
    const std::vector<std::string> up = mlk_test::lines_containing(report, "up=true");
    ASSERT_EQ(down.size(), 1u) << report;
    ASSERT_EQ(up.size(), 1u) << report;
    // In the frame the key goes down, the direction already counts: -1 and arrow true.
    EXPECT_EQ(field(down[0], "lr") + " " + field(down[0], "arrow"), "-1 true") << down[0];
    // In the frame the key comes up, the direction no longer counts: 0 and arrow false.
    EXPECT_EQ(field(up[0], "lr") + " " + field(up[0], "arrow"), "0 false") << up[0];
}

// A press and release that the window system reports before one frame: the
// game sees the key down in that frame and up in the next.
TEST_F(InputsE2E, KeyPressedAndReleasedBetweenTwoFramesIsSeenDownThenUp) {
    const std::string body =
        "k = args.inputs.keyboard\n"
        "a = k.key_down.a ? 'down' : k.key_held.a ? 'held' : k.key_up.a ? 'up' : '-'\n"
        "report \"#{args.state.tick_count} a=#{a}\"";
    const std::string report = run(body, [](mlk_test::EngineChild &c) {
        if (!c.frames_until(" a=")) return 2;
        // Both events are pushed before any frame is awaited, so the child receives them together,
        // between two frames.
        c.push(mlk_test::key_event(SDL_KEYDOWN, SDLK_a, 0));
        c.push(mlk_test::key_event(SDL_KEYUP, SDLK_a, 0));
        if (!c.frames_until("a=up") || !c.frames_for_lines(2)) return 3;
        return 0;
    });
    // Even with no frame between press and release, the game sees a frame with 'down' and then one
    // with 'up', with no 'held' frame.
    EXPECT_EQ(runs(split_lines(report), "a"), (std::vector<std::string>{"-", "down", "up", "-"})) << report;
}

// Mouse, wheel and fingers in both orientations: the bottom of the screen is
// the logical height, and the fingers split at the middle of the screen.
struct PointerCase {
    const char *name;
    const char *orientation;
    // Given as text because it is compared with the report's y field.
    const char *top;    // the game's y of window y 0
};

class Pointer : public InputsE2E, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(Pointer, MouseWheelAndFingersReadInTheGamesCoordinates) {
    // The metadata written in SetUp is overwritten here, with this case's orientation appended.
    game_.write("metadata/game_metadata.txt", std::string(kMetadata) + "orientation=" + GetParam().orientation + "\n");
    const std::string body =
        "i = args.inputs\nm = i.mouse\n"
        "w = m.wheel && [m.wheel[:x], m.wheel[:y]].join(',')\n"
        "f = [i.finger_one, i.finger_two].map { |t| t ? t.touch_order : '-' }.join(',')\n"
        "report \"#{args.state.tick_count} moved=#{!m.moved_at.nil?} y=#{m.y} wheel=#{w || '-'} fingers=#{f} "
        "left=#{!!i.finger_left} right=#{!!i.finger_right}\"";
    const std::string report = run(body, [](mlk_test::EngineChild &c) {
        if (!c.frames_until(" moved=")) return 2;
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_MOUSEMOTION;
        // Window y 0 is the top edge; the report's y for this frame must equal the case's `top`.
        e.motion.x = 10;
        e.motion.y = 0;
        c.push(e);
        if (!c.frames_until("moved=true")) return 3;
        SDL_zero(e);
        e.type = SDL_MOUSEWHEEL;
        // Both wheel events reach the same frame, and the game sees their sum: x 1 + 3 = 4, y 2 +
        // (-5) = -3.
        e.wheel.x = 1;
        e.wheel.y = 2;
        c.push(e);
        // Only the wheel fields change, so the second event keeps the type set above.
        e.wheel.x = 3;
        e.wheel.y = -5;
        c.push(e);
        // Two more lines after the wheel frame show the wheel back at '-' on the next frames.
        if (!c.frames_until("wheel=4") || !c.frames_for_lines(2)) return 4;
        for (SDL_FingerID id : {1, 2}) {
            SDL_zero(e);
            e.type = SDL_FINGERDOWN;
            e.tfinger.touchId = 1;
            e.tfinger.fingerId = id;
            // Normalized x values of 0.25 and 0.75 place one finger on each side of the middle, so
            // both finger_left and finger_right must be set.
            e.tfinger.x = id == 1 ? 0.25f : 0.75f;
            e.tfinger.y = 0.5f;
            c.push(e);
        }
        if (!c.frames_until("fingers=0,1")) return 5;
        return 0;
    });
    const std::vector<std::string> moved = mlk_test::lines_containing(report, "moved=true");
    ASSERT_FALSE(moved.empty()) << report;
    EXPECT_EQ(field(moved[0], "y"), GetParam().top) << report;
    // The wheel shows up for one run only: the summed "4,-3", with '-' before and after.
    EXPECT_EQ(runs(split_lines(report), "wheel"), (std::vector<std::string>{"-", "4,-3", "-"})) << report;
    const std::vector<std::string> fingers = mlk_test::lines_containing(report, "fingers=0,1");
    ASSERT_FALSE(fingers.empty()) << report;
    EXPECT_EQ(field(fingers[0], "left") + " " + field(fingers[0], "right"), "true true") << fingers[0];
}

INSTANTIATE_TEST_SUITE_P(Host, Pointer,
                         ::testing::Values(PointerCase{"Landscape", "landscape", "720"},
                                           PointerCase{"Portrait", "portrait", "1280"}),
                         [](const auto &info) { return std::string(info.param.name); });

SDL_VirtualJoystickDesc pad(Uint16 product, bool mapped_by_sdl) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // A pad of game-controller type is mapped by SDL itself; one of unknown type becomes a
    // controller only through a mapping.
    desc.type = mapped_by_sdl ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = 0x1209;
    // The product id sets one pad apart from another; the four extra pads below use 1 to 4.
    desc.product_id = product;
    desc.name = "E2E Pad";
    return desc;
}

TEST_F(InputsE2E, MappedJoystickBecomesControllerOneAndAFifthControllerIsRefused) {
    // The first pad is known to SDL only through the game's mapping file, in
    // which its button 4 is A.
    auto write_mapping = [this] {
        // In the test process, before the child starts, the same virtual pad is attached briefly
        // to read the GUID that SDL gives it; the pad is then detached and SDL shut down.
        SDL_Init(SDL_INIT_JOYSTICK);
        SDL_VirtualJoystickDesc desc = pad(0x77, false);
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        // 32 hex digits and the terminating NUL.
        char guid[33] = "";
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        SDL_JoystickDetachVirtual(index);
        SDL_Quit();
        // In this mapping, button 4 is A and axes 0 to 3 are the two sticks, so the script's
        // button 4 and axes 0 and 1 map to A and the left stick.
        game_.write("metadata/game_controller_mappings.txt",
                    std::string(guid) + ",E2E Pad,a:b4,b:b1,leftx:a0,lefty:a1,rightx:a2,righty:a3,platform:Linux,\n");
    };
    // The prepended module sees every log entry first, reports the ones about controller slots,
    // and calls super so normal logging goes on.
    const std::string extra =
        "module LogTap\n"
        "  def new_log_entry level, ticks, subsystem, str\n"
        "    report \"log #{str}\" if str.include?('controller slots')\n"
        "    super\n"
        "  end\n"
        "end\n"
        "VEX::Runtime.prepend LogTap\n";
    const std::string body =
        "i = args.inputs\no = i.controller_one\n"
        "a = o.key_down.a ? 'down' : o.key_held.a ? 'held' : o.key_up.a ? 'up' : '-'\n"
        "report \"#{args.state.tick_count} connected=#{i.controllers.map { |c| c.connected ? 1 : 0 }.join} "
        "lx=#{o.left_analog_x_raw} lxp=#{o.left_analog_x_perc} lyp=#{o.left_analog_y_perc} right=#{!!o.right} a=#{a}\"";
    const std::string report = run(
        body,
        [](mlk_test::EngineChild &c) {
            if (!c.frames_until(" connected=")) return 2;
            SDL_VirtualJoystickDesc desc = pad(0x77, false);
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            // A negative index means the attach failed.
            if (index < 0 || !c.frames_until("connected=1000")) return 3;
            SDL_Joystick *j = SDL_JoystickOpen(index);
            // Axis 0 is pushed to its maximum and axis 1 to its minimum; the held frame must then
            // show the raw x as 32000, the percentages as 1.0 and -1.0, and `right` true.
            SDL_JoystickSetVirtualAxis(j, 0, 32767);
            SDL_JoystickSetVirtualAxis(j, 1, -32768);
            SDL_JoystickSetVirtualButton(j, 4, 1);
            if (!c.frames_until("a=held")) return 4;
            SDL_JoystickSetVirtualButton(j, 4, 0);
            if (!c.frames_until("a=up") || !c.frames_for_lines(2)) return 5;
            // Four SDL-mapped pads join the first, one more than the slots; the engine must log
            // that it ignores one and show "connected=1111".
            for (Uint16 product = 1; product <= 4; ++product) {
                desc = pad(product, true);
                SDL_JoystickAttachVirtualEx(&desc);
            }
            if (!c.frames_until("log No available controller slots, ignoring.") || !c.frames_until("connected=1111")) return 6;
            SDL_JoystickClose(j);
            return 0;
        },
        extra, write_mapping);
    const std::vector<std::string> lines = split_lines(report);
    EXPECT_EQ(runs(lines, "a"), (std::vector<std::string>{"-", "down", "held", "up", "-"})) << report;
    const std::vector<std::string> held = mlk_test::lines_containing(report, "a=held");
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(field(held.back(), "lx") + " " + field(held.back(), "lxp") + " " + field(held.back(), "lyp") + " " +
                  field(held.back(), "right"),
              "32000 1.0 -1.0 true")
        << held.back();
    // Exactly one pad is refused, so the refusal is logged once.
    EXPECT_EQ(mlk_test::lines_containing(report, "log No available controller slots, ignoring.").size(), 1u) << report;
}

}  // namespace

// The controller configuration screen through the real engine: two virtual
// joysticks of one kind that SDL has no mapping for are plugged into a child
// running the real start-up and render loop; the child moves their sticks,
// buttons and hat and presses keys as a player would, control by control. The
// test then judges the mapping line written to the player's data folder, and
// that both devices became controllers the game reads, in this run and in the
// next one, which loads the line at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/engine.h"
#include "render/draw.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=padmap\ngametitle=Pad Map\nversion=1\n";

// The game reports every frame of its own, and the screen every frame it
// shows, each as one line.
std::string game_source(const std::string &report) {
    return "REPORT = '" + report + "'\n" + R"RUBY(
def report line
  File.open(REPORT, 'a') { |f| f.write(line.to_s + "\n") }
end
module WatchScreen
  def tick args
    shows = super
    report "screen part=#{current_part} fading=#{fading} playing=#{playing_around?} target=#{target && target[0]}" if target
    shows
  end
end
VEX::Controller::Config.prepend WatchScreen
def tick args
  c1 = args.inputs.controller_one
  c2 = args.inputs.controller_two
  report "game c1=#{!!c1.connected} c2=#{!!c2.connected} a1=#{!!(c1.key_down.a || c1.key_held.a)} b2=#{!!(c2.key_down.b || c2.key_held.b)}"
end
)RUBY";
}

std::string last_line(const std::string &text) {
    if (text.empty()) return "";
    const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

struct Device {
    SDL_Joystick *handle = nullptr;
    SDL_JoystickID id = -1;
};

// A joystick SDL knows no mapping for; the same description gives the same GUID.
Device plug() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 6;
    desc.nbuttons = 12;
    desc.nhats = 1;
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0777;
    desc.name = "Marrow, Stick";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return {};
    return {SDL_JoystickOpen(index), SDL_JoystickGetDeviceInstanceID(index)};
}

class ControllerConfigE2E : public ::testing::Test {
protected:
    void SetUp() override {
        game_.write("metadata/game_metadata.txt", kMetadata);
        // A player's build: what the screen saves goes to the player's data folder.
        game_.write("metadata/MARROWLARK_PRODUCTION_BUILD", "");
        mlk_test::copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
        game_.write("app/main.rb", game_source(report_));
        // The controller picture the build draws beside the executable.
        const std::string exe = MLK_EXE_PATH;
        mlk_test::copy_file(exe.substr(0, exe.rfind('/')) + "/marrowlark-controller.png", game_ / "marrowlark-controller.png");
    }
    int run(const std::function<int(mlk_test::EngineChild &)> &script) {
        std::error_code ignored;
        fs::remove(report_, ignored);
        mlk_test::EngineChildRun r;
        r.game_dir = game_.path();
        r.env = {"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1", "XDG_DATA_HOME=" + data_.path(), "HOME=" + data_.path()};
        r.args = {"--set", "log.stdout", "true"};  // a production build logs to its file only unless asked
        r.script = script;
        return mlk_test::run_engine_child(r, report_);
    }
    std::string diagnostics() {
        return "report:\n" + mlk_test::read_file(report_) + "engine output:\n" +
               (game_.exists("report.txt.out") ? game_.read("report.txt.out") : "");
    }
    // Every "user_controller_mappings.txt" under the data folder.
    std::vector<fs::path> mapping_files() {
        std::vector<fs::path> out;
        for (const auto &entry : fs::recursive_directory_iterator(data_.path())) {
            if (entry.path().filename() == "user_controller_mappings.txt") out.push_back(entry.path());
        }
        return out;
    }

    mlk_test::TempDir game_, data_;
    std::string report_ = game_ / "report.txt";
};

// The child's side of the session: every step waits until the screen has
// taken it, so that a key's press and release never land in one frame.
class Player {
public:
    Player(mlk_test::EngineChild &child, Device device) : c_(child), d_(device) {}

    bool screen(const std::string &needle) {
        return c_.frames_until([&](const std::string &t) { return last_line(t).find(needle) != std::string::npos; }, 600);
    }
    bool at(int part) { return screen("screen part=" + std::to_string(part) + " fading=0 playing=false"); }
    bool button(int b, int next) {
        SDL_JoystickSetVirtualButton(d_.handle, b, 1);
        c_.frame();
        SDL_JoystickSetVirtualButton(d_.handle, b, 0);
        c_.frame();
        return at(next);
    }
    bool hat(int value, int next) {
        SDL_JoystickSetVirtualHat(d_.handle, 0, static_cast<Uint8>(value));
        c_.frame();
        SDL_JoystickSetVirtualHat(d_.handle, 0, SDL_HAT_CENTERED);
        c_.frame();
        return at(next);
    }
    // Pushed from near its rest to the end and let go, as a stick moves.
    bool axis(int a, int sign, int next) {
        for (int v : {2000, 20000, 32767, 5000, 0}) {
            SDL_JoystickSetVirtualAxis(d_.handle, a, static_cast<Sint16>(sign * v));
            c_.frame();
        }
        return at(next);
    }
    bool key(SDL_Keycode sym, const std::string &then) {
        c_.push(mlk_test::key_event(SDL_KEYDOWN, sym));
        const bool ok = screen(then);
        // The release reaches a frame of its own before the next press, or the
        // keyboard would see that press released in the frame it came.
        c_.push(mlk_test::key_event(SDL_KEYUP, sym));
        return ok && c_.frames_for_lines(2);
    }
    bool skip(int next) { return key(SDLK_SPACE, "part=" + std::to_string(next) + " fading=0"); }

private:
    mlk_test::EngineChild &c_;
    Device d_;
};

TEST_F(ControllerConfigE2E, MappingTwoJoysticksOfOneKindWritesOneLineAndBothBecomeControllers) {
    const std::string guid_file = game_ / "guid.txt";
    const int status = run([&](mlk_test::EngineChild &c) {
        if (!c.frames_until("game c1=false c2=false")) return 2;
        const Device first = plug(), second = plug();
        if (!first.handle || !second.handle) return 3;
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(first.handle), guid, sizeof guid);
        mlk_test::write_file(guid_file, guid);
        Player p(c, first);
        // The screen takes over; inputs while it fades in are not learned.
        if (!p.screen("part=0 fading=1")) return 4;
        SDL_JoystickSetVirtualButton(first.handle, 11, 1);
        if (!p.at(0)) return 5;
        SDL_JoystickSetVirtualButton(first.handle, 11, 0);
        // A first pass skipped through; escape then starts over and does not
        // also ignore the controller.
        for (int part = 0; part < 24; ++part) {
            if (!p.skip(part + 1)) return 10 + part;
        }
        if (!p.key(SDLK_SPACE, "playing=true")) return 6;
        // What the player sees while trying the mapping out.
        c.frame();
        draw_render(render_context);
        const mlk_test::Image shot = mlk_test::read_window(render_context->renderer);
        SDL_RenderPresent(render_context->renderer);
        if (!mlk_test::write_png(game_ / "screen.png", shot)) return 8;
        if (!p.key(SDLK_ESCAPE, "part=0 fading=0 playing=false")) return 7;
        // The second pass, control by control: A B X Y, the left stick's halves
        // (one whole axis each), its button, the right stick pushed the other
        // way round (inverted), an up half alone, two skips, shoulders and a
        // trigger axis, the hat, back, a skip for guide, start. Y is taken, undone
        // with backspace and taken again.
        if (!p.button(0, 1) || !p.button(1, 2) || !p.button(2, 3) || !p.button(3, 4)) return 40;
        if (!p.key(SDLK_BACKSPACE, "part=3 fading=0") || !p.button(3, 4)) return 41;
        if (!p.axis(0, -1, 5) || !p.axis(0, 1, 6) || !p.axis(1, -1, 7) || !p.axis(1, 1, 8)) return 42;
        if (!p.button(4, 9) || !p.axis(3, 1, 10) || !p.axis(3, -1, 11) || !p.axis(4, -1, 12)) return 43;
        if (!p.skip(13) || !p.skip(14)) return 44;
        if (!p.button(5, 15) || !p.axis(2, 1, 16) || !p.button(6, 17) || !p.button(7, 18)) return 45;
        if (!p.hat(SDL_HAT_UP, 19) || !p.hat(SDL_HAT_RIGHT, 20) || !p.hat(SDL_HAT_DOWN, 21) || !p.hat(SDL_HAT_LEFT, 22))
            return 46;
        if (!p.button(8, 23) || !p.skip(24)) return 47;
        SDL_JoystickSetVirtualButton(first.handle, 9, 1);
        c.frame();
        SDL_JoystickSetVirtualButton(first.handle, 9, 0);
        if (!p.screen("playing=true")) return 48;
        if (!p.key(SDLK_SPACE, "fading=-1 playing=false target=-1")) return 49;
        // The screen fades out and the game runs on with two controllers.
        if (!c.frames_until([](const std::string &t) { return last_line(t) == "game c1=true c2=true a1=false b2=false"; },
                            600))
            return 50;
        SDL_JoystickSetVirtualButton(first.handle, 0, 1);
        SDL_JoystickSetVirtualButton(second.handle, 1, 1);
        if (!c.frames_until([](const std::string &t) { return last_line(t) == "game c1=true c2=true a1=true b2=true"; }))
            return 51;
        return 0;
    });
    ASSERT_EQ(status, 0) << diagnostics();
    const std::string guid = game_.read("guid.txt");
    ASSERT_EQ(guid.size(), 32u);
    const std::vector<fs::path> files = mapping_files();
    ASSERT_EQ(files.size(), 1u) << diagnostics();
    EXPECT_EQ(mlk_test::read_file(files[0].string()),
              guid +
                  ",Marrow  Stick,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b4,rightx:a3~,"
                  "-righty:-a4,leftshoulder:b5,lefttrigger:+a2,rightshoulder:b6,righttrigger:b7,dpup:h0.1,"
                  "dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,start:b9\n");
    // The picture over a white screen: the body, the A button in green.
    const mlk_test::Image shot = mlk_test::read_png(game_ / "screen.png");
    ASSERT_GT(shot.width, 0);
    struct Pixel {
        const char *what;
        int x, y;  // logical, from the top left
        int r, g, b;
    };
    for (const Pixel &px : {Pixel{"background", 20, 20, 255, 255, 255}, Pixel{"body", 640, 470, 72, 78, 100},
                            Pixel{"A button", 940, 418, 70, 170, 90}, Pixel{"left stick", 487, 454, 168, 174, 192}}) {
        const int x = px.x * shot.width / 1280, y = px.y * shot.height / 720;
        const int seen[3] = {shot.at(x, y, 0), shot.at(x, y, 1), shot.at(x, y, 2)};
        const int want[3] = {px.r, px.g, px.b};
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(seen[ch], want[ch], 3) << px.what << " channel " << ch;
    }
    const std::string out = game_.read("report.txt.out");
    EXPECT_EQ(mlk_test::lines_containing(out, "  Assigned to: player ").size(), 2u) << out;

    // The next run loads the line: the same kind of device is a controller at once.
    const int again = run([&](mlk_test::EngineChild &c) {
        if (!c.frames_until("game c1=false")) return 2;
        const Device d = plug();
        if (!d.handle) return 3;
        SDL_JoystickSetVirtualButton(d.handle, 0, 1);
        if (!c.frames_until([](const std::string &t) { return last_line(t) == "game c1=true c2=false a1=true b2=false"; }))
            return 4;
        return 0;
    });
    ASSERT_EQ(again, 0) << diagnostics();
    EXPECT_EQ(mlk_test::lines_containing(mlk_test::read_file(report_), "screen ").size(), 0u)
        << "the screen never showed";
}

}  // namespace

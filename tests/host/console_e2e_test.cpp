// The developer console through the real engine: key presses and typed text
// pushed as SDL events into a child running the real start-up and render
// loop. A hook on the console's frame step writes one report line per frame
// (also while the game is paused), so the test sees what the console holds.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "host/engine.h"
#include "tests/support/engine_child.h"
#include "tests/support/support.h"

namespace {

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=console\ngametitle=Console\nversion=1\n";

// The report hook and a game that notes any keyboard input it sees while the
// console is open. $raise_at makes the game's tick raise once at that tick.
std::string game_source(const std::string &report) {
    return "REPORT = '" + report + "'\n" + R"RUBY(
$leaks = []
$game_keys = []
module ConsoleReport
  def tick args
    k = args.inputs.keyboard
    keys_in = (k.key_down.truthy_keys.map { |n| "d:#{n}" } + k.key_up.truthy_keys.map { |n| "u:#{n}" }).join(',')
    super
    c = self
    File.open(REPORT, 'a') do |f|
      f.write "R g=#{Kernel.global_tick_count} t=#{args.state.tick_count} visible=#{c.visible?} ready=#{c.ready?} " \
              "paused=#{$vex.paused?} reason=#{c.show_reason.inspect} leaks=#{$leaks.length} " \
              "game_keys=#{$game_keys.join(',')} keys_in=#{keys_in} cursor=#{c.prompt.cursor_position} " \
              "prompt=[#{c.current_input_str}] " \
              "hist=#{c.command_history.first(8).inspect} " \
              "exception_shown=#{c.log.any? { |l| l.to_s.include? '* EXCEPTION: the game broke' }} " \
              "log=#{c.log.last(8).join(' | ')}\n"
    end
  end
end
VEX::Console.prepend ConsoleReport

def tick args
  k = args.inputs.keyboard
  seen = k.key_down.truthy_keys + k.key_held.truthy_keys + args.inputs.text
  if $vex.console.visible?
    $leaks.concat seen
  else
    $game_keys.concat k.key_down.truthy_keys
  end
  if $raise_at && args.state.tick_count == $raise_at
    $raise_at = nil
    raise "the game broke"
  end
end
)RUBY";
}

SDL_Event text(const std::string &t) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, t.c_str(), sizeof e.text.text);
    return e;
}

// One key press as a keyboard sends it: down with the typed character, then
// up, each once a whole simulation frame has run after the one before (a
// release taken in the same frame as a press cancels that press before
// anyone sees it). The frame that reports first may have begun before the
// event was queued, so each waits for two reports.
void press(mlk_test::EngineChild &c, SDL_Keycode sym, Uint16 mod = 0, const std::string &typed = "") {
    c.push(mlk_test::key_event(SDL_KEYDOWN, sym, mod));
    if (!typed.empty()) c.push(text(typed));
    c.frames_for_lines(2);
    c.push(mlk_test::key_event(SDL_KEYUP, sym, mod));
    c.frames_for_lines(2);
}

// Types a line of ASCII text key by key (shifted characters with shift held).
void type(mlk_test::EngineChild &c, const std::string &line) {
    static const std::string shifted = "*+()\"!:_<>?";
    static const std::string base = "8=90'1;-,./";
    for (char ch : line) {
        const size_t at = shifted.find(ch);
        if (at != std::string::npos) {
            press(c, base[at], KMOD_LSHIFT, std::string(1, ch));
        } else if (std::isupper(static_cast<unsigned char>(ch))) {
            press(c, std::tolower(static_cast<unsigned char>(ch)), KMOD_LSHIFT, std::string(1, ch));
        } else {
            press(c, ch, 0, std::string(1, ch));
        }
    }
}

size_t count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Frames for about `ms` milliseconds of wall time.
void frames_for(mlk_test::EngineChild &c, int ms) {
    const Uint32 until = SDL_GetTicks() + static_cast<Uint32>(ms);
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), until)) c.frame();
}

// The report's last line (the game may be writing the next one as the test reads).
std::string last_line(const std::string &report) { return mlk_test::last_whole_line(report); }

// The report's last lines without their history and log, for a failure message.
std::string tail(const std::string &report, int lines = 12) {
    size_t start = report.size();
    for (int i = 0; i <= lines && start > 0; ++i) start = report.rfind('\n', start - 1);
    std::string out;
    size_t from = start == std::string::npos ? 0 : start + 1;
    while (from < report.size()) {
        size_t end = report.find('\n', from);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(from, end - from);
        out += line.substr(0, line.find(" hist=")) + "\n";
        from = end + 1;
    }
    return out;
}

bool last_line_has(mlk_test::EngineChild &c, const std::string &needle, int max_frames = 3000) {
    return c.frames_until([&](const std::string &r) { return last_line(r).find(needle) != std::string::npos; }, max_frames);
}

class ConsoleE2E : public ::testing::Test {
protected:
    void SetUp() override {
        game_.write("metadata/game_metadata.txt", kMetadata);
        mlk_test::copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
        // A game run in development writes its logs into its own folder.
        history_ = game_ / "logs/console_history.txt";
        std::remove(history_.c_str());
    }
    void TearDown() override { std::remove(history_.c_str()); }

    std::string run(const std::function<int(mlk_test::EngineChild &)> &script, const std::string &extra = "") {
        std::remove(report_.c_str());
        game_.write("app/main.rb", game_source(report_) + extra);
        mlk_test::EngineChildRun r;
        r.game_dir = game_.path();
        r.script = script;
        status_ = mlk_test::run_engine_child(r, report_);
        return mlk_test::read_file(report_);
    }
    std::string engine_output() { return game_.exists("report.txt.out") ? game_.read("report.txt.out") : ""; }

    mlk_test::TempDir game_;
    std::string report_ = game_ / "report.txt";
    std::string history_;
    int status_ = -1;
};

// One test: the runs share the history file beside the test program.
TEST_F(ConsoleE2E, TypedCommandsEvaluateWalkTheHistoryAndSurviveARestart) {
    // (The script runs in the child: it answers through its exit status.)
    const std::string report = run([&](mlk_test::EngineChild &c) {
        if (!c.frames_until(" t=3 ")) return 2;
        // The console is closed: the game sees its keys.
        press(c, SDLK_a, 0, "a");
        if (!last_line_has(c, "game_keys=a")) return 3;
        press(c, SDLK_BACKQUOTE, 0, "`");
        if (!last_line_has(c, "visible=true")) return 4;
        if (!last_line_has(c, "ready=true")) return 5;
        // The toggle key's own character never reaches the prompt.
        if (last_line(c.report()).find("prompt=[]") == std::string::npos) return 6;
        type(c, "x = 2");
        press(c, SDLK_RETURN);
        if (!last_line_has(c, "=> 2")) return 7;
        type(c, "x * 3");
        press(c, SDLK_RETURN);
        if (!last_line_has(c, "=> 6")) return 8;
        type(c, "x * 3");
        press(c, SDLK_RETURN);
        if (!c.frames_until([](const std::string &r) { return count(last_line(r), "=> 6") == 2; })) return 9;
        // Locals assigned before an exception stay.
        type(c, "y = 5; raise 'boom'");
        press(c, SDLK_RETURN);
        if (!last_line_has(c, "* EXCEPTION: boom")) return 10;
        type(c, "x + y");
        press(c, SDLK_RETURN);
        if (!last_line_has(c, "=> 7")) return 11;
        // Up and Down walk the history, newest first, and come back to what was typed.
        type(c, "draft");
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[x + y]")) return 12;
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[y = 5; raise 'boom']")) return 13;
        press(c, SDLK_DOWN);
        if (!last_line_has(c, "prompt=[x + y]")) return 14;
        press(c, SDLK_DOWN);
        if (!last_line_has(c, "prompt=[draft]")) return 15;
        // Word moves and editing keys: "draft" -> "dr" + "x" + "aft" -> cleared by escape.
        press(c, SDLK_LEFT, KMOD_LCTRL);
        press(c, SDLK_RIGHT);
        press(c, SDLK_RIGHT);
        type(c, "x");
        if (!last_line_has(c, "prompt=[drxaft]")) return 16;
        press(c, SDLK_ESCAPE);
        if (!last_line_has(c, "prompt=[]")) return 17;
        type(c, "quit");
        press(c, SDLK_RETURN);
        // "quit" ends the program: the simulation stops on its own.
        c.frames_until([](const std::string &) { return false; }, 2000);
        return SDL_AtomicGet(&engine_context.stop_simulation) != 0 ? 0 : 18;
    });
    ASSERT_EQ(status_, 0) << "the script's step that failed; last report line:\n"
                          << last_line(report) << "the frames before it:\n"
                          << tail(report) << "engine output:\n"
                          << engine_output();
    // The game never saw a key while the console was open.
    EXPECT_NE(last_line(report).find("leaks=0 "), std::string::npos) << last_line(report);

    // The file lists the commands oldest first, the repeated one twice.
    EXPECT_EQ(mlk_test::read_file(history_), "x = 2\nx * 3\nx * 3\ny = 5; raise 'boom'\nx + y\nquit");

    // After a restart the history is there, each command once, newest first.
    const std::string second = run([&](mlk_test::EngineChild &c) {
        if (!c.frames_until(" t=2 ")) return 2;
        press(c, SDLK_BACKQUOTE, 0, "`");
        if (!last_line_has(c, "ready=true")) return 3;
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[quit]")) return 4;
        press(c, SDLK_UP);
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[y = 5; raise 'boom']")) return 5;
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[x * 3]")) return 6;
        press(c, SDLK_UP);
        if (!last_line_has(c, "prompt=[x = 2]")) return 7;
        // The oldest entry: Up stays there.
        press(c, SDLK_UP);
        frames_for(c, 100);
        if (last_line(c.report()).find("prompt=[x = 2]") == std::string::npos) return 8;
        // A backtick while open closes the console and the game has its keys again.
        press(c, SDLK_BACKQUOTE, 0, "`");
        if (!last_line_has(c, "visible=false")) return 9;
        press(c, SDLK_b, 0, "b");
        if (!last_line_has(c, "game_keys=b")) return 10;
        return 0;
    });
    ASSERT_EQ(status_, 0) << "step of the second run that failed; last report line:\n"
                          << last_line(second) << "the frames before it:\n"
                          << tail(second) << "engine output:\n"
                          << engine_output();
    EXPECT_NE(second.find("hist=[\"quit\", \"x + y\", \"y = 5; raise 'boom'\", \"x * 3\", \"x = 2\"]"), std::string::npos)
        << last_line(second);
    EXPECT_NE(last_line(second).find("leaks=0 "), std::string::npos) << last_line(second);

    // An exception in the game's tick pauses it and opens the console with
    // the exception and the reset command; running that command resumes the game.
    const std::string third = run(
        [&](mlk_test::EngineChild &c) {
            if (!last_line_has(c, "paused=true")) return 2;
            if (!last_line_has(c, "reason=:exception")) return 3;
            if (!last_line_has(c, "exception_shown=true")) return 9;
            const std::string line = last_line(c.report());
            if (line.find("prompt=[$vex.reset seed: ") == std::string::npos) return 4;
            if (!last_line_has(c, "ready=true")) return 5;
            press(c, SDLK_RETURN);
            // The game runs again and the console closes by itself.
            if (!last_line_has(c, "paused=false")) return 6;
            if (!last_line_has(c, "visible=false")) return 7;
            if (!c.frames_until(" t=20 ")) return 8;
            return 0;
        },
        "$raise_at = 10\n");
    ASSERT_EQ(status_, 0) << "step of the exception run that failed; last report line:\n"
                          << last_line(third) << "engine output:\n"
                          << engine_output();
    // The command that ran is the reset with the game's seed.
    const size_t at = third.find("prompt=[$vex.reset seed: ");
    ASSERT_NE(at, std::string::npos);
    const std::string command = third.substr(at + 8, third.find(']', at) - at - 8);
    EXPECT_NE(third.find("-> " + command), std::string::npos) << command;
}

}  // namespace

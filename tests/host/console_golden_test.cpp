// Golden pictures of the console as the real engine draws it: log text in its
// colours with a typed prompt, an exception with the pre-filled reset
// command, the button menu, and the notification bar over a game. Each was
// checked by eye when it was made.
//
// MLK_UPDATE_GOLDENS=1 writes the pictures this build draws into the source
// tree instead of comparing; look at every changed one before committing it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "host/engine.h"
#include "render/draw.h"
#include "tests/support/engine_child.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

// Passed to count_differences as the per-pixel tolerance, so small colour shifts between builds do
// not count as a differing pixel.
constexpr int kTolerance = 16;
constexpr double kMaxDifferingShare = 0.002;

const char *kMetadata = "devid=t\ndevtitle=T\ngameid=golden\ngametitle=Golden\nversion=1\n";

// The game draws a backdrop; a hook on the console's frame step reads the
// stage the test asks for from stage.txt, sets the console up for it once,
// and reports how long ago that was and whether the picture has settled.
std::string game_source(const std::string &dir) {
    // The directory goes in front of the script as a Ruby string so the hook finds stage.txt and
    // writes report.txt there. Each stage name read from stage.txt is sent as stage_<name>, so the
    // names in kStages must match the stage_ methods. The appended "R t=... stage=... settled=..."
    // line is the text the C++ side searches for.
    return "DIR = '" + dir + "'\n" + R"RUBY(
def tick args
  args.outputs.background_color = [40, 60, 90]
  args.outputs.solids << { x: 100, y: 100, w: 400, h: 300, r: 200, g: 80, b: 40 }
  args.outputs.solids << { x: 700, y: 200, w: 300, h: 300, r: 60, g: 180, b: 90 }
  args.outputs.labels << { x: 640, y: 650, text: "A game behind the console", alignment_enum: 1, size_enum: 4,
                           r: 255, g: 255, b: 255 }
end

module GoldenStages
  def stage_text c
    c.clear
    ["* INFO: A first-level header", "** A second-level header", "*** A third-level header",
     "plain text, as puts prints it", "# a comment line", "#+begin_src ruby", "  args.state.x = 1",
     "#+end_src", ":a_lone_symbol", "| a table row |", "==== a rule"].each { |l| c.add_text l }
    c.add_text "a spam entry", 0
    c.add_text "a debug entry", 1
    c.add_text "a warning entry", 3
    c.add_text "an error entry", 4
    c.add_text "an unfiltered entry", 5
    c.add_text "the same line"
    c.add_text "the same line"
    c.add_text "the same line"
    c.add_text "-> x = 2"
    c.add_text "=> 2"
    c.add_text "A long line that wraps at the console's width: " + (["lorem ipsum dolor sit amet"] * 6).join(", ") + "."
    c.current_input_str = "args.state.player.x"
    c.show
  end

  def stage_error c
    # As an exception in tick leaves it: the game paused, the console open.
    $vex.pause!
    c.clear
    c.add_text "* EXCEPTION: undefined method 'jump' for nil\n** Backtrace:\n*** app/main.rb:12:in tick\n" \
               "*** app/main.rb:3:in tick_core", 2
    c.add_text "Game state and exception will be written to logs/exceptions/game_state_41.txt and logs/exceptions/current.txt.", 2
    c.set_command_extended command: "$vex.reset seed: 100", force: true
    c.show :exception
  end

  def stage_menu c
    $vex.unpause!
    c.show
    c.clear
    c.add_text "* INFO: The menu is open."
    c.menu.menu_state = :visible
    c.current_input_str = ""
  end

  def stage_notify c
    c.hide
    $vex.notify! "Game saved to slot 1.", 100000
  end
end

module ConsoleReport
  include GoldenStages
  def tick args
    super
    stage = File.exist?(DIR + '/stage.txt') ? File.read(DIR + '/stage.txt').strip : ''
    if !stage.empty? && stage != $stage
      $stage = stage
      $stage_at = Kernel.global_tick_count
      send "stage_#{stage}", self
    end
    age = $stage_at ? Kernel.global_tick_count - $stage_at : -1
    # Open and slid in, or closed and slid out with the notification at full strength.
    settled = age > 80 && (visible? ? slide_progress == 1 : slide_progress == 0)
    File.open(DIR + '/report.txt', 'a') { |f| f.write "R t=#{args.state.tick_count} stage=#{$stage} settled=#{settled}\n" }
  end
end
VEX::Console.prepend ConsoleReport
)RUBY";
}

// Any non-empty value other than "0" updates: "1" or "yes" writes goldens, while an unset
// variable, "" or "0" compares.
bool updating() {
    const char *v = std::getenv("MLK_UPDATE_GOLDENS");
    return v && *v && std::string(v) != "0";
}

// Goldens live in the source tree, not the build tree; "console_text" becomes
// <source>/tests/host/golden/console_text.png.
std::string golden_path(const std::string &name) {
    return std::string(MLK_SOURCE_DIR) + "/tests/host/golden/" + name + ".png";
}

// The hook appends a line every frame, so only the newest line says whether the current stage has
// settled.
std::string last_line(const std::string &report) { return mlk_test::last_whole_line(report); }

// The order matters: error pauses the game and menu unpauses it. Each name also picks the Ruby
// stage_ method, the child's PNG name and, prefixed with "console_", the golden's name.
const char *const kStages[] = {"text", "error", "menu", "notify"};

TEST(ConsoleGolden, TextErrorMenuAndNotificationLookAsChecked) {
    mlk_test::TempDir game;
    game.write("metadata/game_metadata.txt", kMetadata);
    game.write("app/main.rb", game_source(game.path()));
    mlk_test::copy_file(MLK_DEFAULT_FONT, game / "font.ttf");
    // The logo the build draws beside the executable.
    const std::string exe = MLK_EXE_PATH;
    mlk_test::copy_file(exe.substr(0, exe.rfind('/')) + "/console-logo.png", game / "console-logo.png");
    // run_engine_child is given this path; the engine's own output lands beside it in
    // report.txt.out, which the failure message below appends when present.
    const std::string report = game / "report.txt";
    mlk_test::EngineChildRun run;
    run.game_dir = game.path();
    run.script = [&](mlk_test::EngineChild &c) {
        // Waits until the game has reached its third tick before the first stage is written;
        // returning 2 means it never did.
        if (!c.frames_until(" t=2 ")) return 2;
        // Each stage owns two return codes, an even one for never settling and the next odd one
        // for a failed write: text 10/11, error 12/13, menu 14/15, notify 16/17.
        int status = 10;
        for (const char *stage : kStages) {
            // Writing stage.txt is the only way the parent picks a stage; the Ruby hook acts once
            // when the text changes.
            mlk_test::write_file(game / "stage.txt", stage);
            // For example "stage=error settled=true"; because only the last line is searched, a
            // settled line from an earlier frame does not count.
            const std::string needle = std::string("stage=") + stage + " settled=true";
            if (!c.frames_until([&](const std::string &r) { return last_line(r).find(needle) != std::string::npos; })) {
                return status;
            }
            // One more frame after settling, then an explicit draw; the window is read back before
            // SDL_RenderPresent because SDL treats the back buffer as undefined after a present.
            c.frame();
            draw_render(render_context);
            const mlk_test::Image img = mlk_test::read_window(render_context->renderer);
            SDL_RenderPresent(render_context->renderer);
            // The picture is kept in the game folder so the parent can compare it after the child
            // exits.
            if (!mlk_test::write_png(game / (std::string(stage) + ".png"), img)) return status + 1;
            status += 2;
        }
        // Zero tells the parent that all four pictures were written.
        return 0;
    };
    // On failure the newest report line and the engine output show where the child stopped.
    ASSERT_EQ(mlk_test::run_engine_child(run, report), 0)
        << last_line(mlk_test::read_file(report)) << (game.exists("report.txt.out") ? game.read("report.txt.out") : "");

    for (const char *stage : kStages) {
        const mlk_test::Image actual = mlk_test::read_png(game / (std::string(stage) + ".png"));
        // A width of 0 means the child's picture could not be read; the stage name tells which
        // one.
        ASSERT_GT(actual.width, 0) << stage;
        const std::string path = golden_path(std::string("console_") + stage);
        // In update mode the golden is overwritten with this build's picture and nothing is
        // compared.
        if (updating()) {
            ASSERT_TRUE(mlk_test::write_png(path, actual)) << path;
            continue;
        }
        const mlk_test::Image golden = mlk_test::read_png(path);
        ASSERT_GT(golden.width, 0) << "no golden picture " << path << " (run with MLK_UPDATE_GOLDENS=1 and check it by eye)";
        // Sizes must match exactly before counting pixels, since count_differences compares the
        // two pictures pixel against pixel.
        ASSERT_EQ(golden.width, actual.width);
        ASSERT_EQ(golden.height, actual.height);
        const size_t differing = mlk_test::count_differences(golden, actual, kTolerance);
        const size_t allowed = static_cast<size_t>(kMaxDifferingShare * actual.width * actual.height);
        // ADD_FAILURE rather than ASSERT keeps the loop going, so every stage that drifted gets
        // its own report and picture.
        if (differing > allowed) {
            // The mismatching picture goes to gtest's temporary folder, not over the golden, so it
            // can be inspected.
            const std::string out = std::string(::testing::TempDir()) + "/console_" + stage + "_actual.png";
            mlk_test::write_png(out, actual);
            ADD_FAILURE() << differing << " pixels differ from " << path << " (at most " << allowed
                          << " may); this build's picture is in " << out;
        }
    }
}

}  // namespace

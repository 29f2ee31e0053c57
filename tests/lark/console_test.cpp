// The developer console inside a booted runtime: the prompt's editing and
// completion, the log with wrapping and repeat counts, evaluation with its
// lasting locals, the history file, toasts, the notification bar, the menu,
// and logging from Ruby with its on/off switch.
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class Console : public RuntimeHarness {
protected:
    // Runs a command as Enter at the prompt does.
    std::string run_command(const std::string &cmd) {
        return ruby("$vex.console.current_input_str = " + inspected(cmd) + "; $vex.console.eval_the_set_command");
    }
    // The engine log messages since the last call, joined by " | ".
    std::string logged() {
        std::string out;
        bool first = true;
        for (const auto &m : take_log()) {
            out += (first ? "" : " | ") + m;
            first = false;
        }
        return out;
    }
};

TEST_F(Console, PromptEditingMovesByCharacterAndWord) {
    boot();
    ruby("$p = VEX::Console::Prompt.new");
    auto at = [&](const std::string &moves) { return ruby(moves + "; [$p.current_input_str, $p.cursor_position]"); };
    expect_rows([&](const std::string &c) { return at(c); },
                {
                    {"$p << 'abc def'", "[\"abc def\", 7]"},
                    // Word moves to the left land at 4, 3 (before the blank), 0, and stay at 0.
                    {"$p.move_cursor_left_word", "[\"abc def\", 4]"},
                    {"$p.move_cursor_left_word", "[\"abc def\", 3]"},
                    {"$p.move_cursor_left_word", "[\"abc def\", 0]"},
                    {"$p.move_cursor_left_word", "[\"abc def\", 0]"},
                    // ...and back to the right: 3, 4, 7, and stay at 7.
                    {"$p.move_cursor_right_word", "[\"abc def\", 3]"},
                    {"$p.move_cursor_right_word", "[\"abc def\", 4]"},
                    {"$p.move_cursor_right_word", "[\"abc def\", 7]"},
                    {"$p.move_cursor_right_word", "[\"abc def\", 7]"},
                    // Inserting in the middle puts the cursor after the inserted part.
                    {"$p.move_cursor_home; $p.move_cursor_right; $p << 'XY'", "[\"aXYbc def\", 3]"},
                    {"$p.backspace", "[\"aXbc def\", 2]"},
                    {"$p.delete", "[\"aXc def\", 2]"},
                    {"$p.move_cursor_home; $p.backspace", "[\"aXc def\", 0]"},
                    {"$p.move_cursor_end; $p.delete", "[\"aXc def\", 7]"},
                    {"$p.move_cursor_left; $p.move_cursor_left", "[\"aXc def\", 5]"},
                    // A run of word-ending characters is one step.
                    {"$p.current_input_str = 'a..b'; $p.move_cursor_left_word", "[\"a..b\", 3]"},
                    {"$p.move_cursor_left_word", "[\"a..b\", 1]"},
                    {"$p.clear", "[\"\", 0]"},
                    {"$p.backspace; $p.delete; $p.move_cursor_left_word; $p.move_cursor_right_word", "[\"\", 0]"},
                });
}

TEST_F(Console, CandidateTablesFitTheConsoleWidth) {
    boot();
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"VEX::Console::Prompt.strings_table [], 80", inspected("+--------+\n| (none) |\n+--------+")},
                    {"VEX::Console::Prompt.strings_table ['a', 'bbb', 'cc'], 80",
                     inspected("+-----+-----+-----+\n|   a | bbb |  cc |\n+-----+-----+-----+\n")},
                    // Two columns of 7: the third candidate starts a second row with an empty cell.
                    {"VEX::Console::Prompt.strings_table ['a', 'bbb', 'cc'], 14",
                     inspected("+-----+-----+\n|   a | bbb |\n+-----+-----+\n|  cc |     |\n+-----+-----+\n")},
                    // A candidate wider than the console still gets its column.
                    {"VEX::Console::Prompt.strings_table ['a' * 30], 10",
                     inspected("+--------------------------------+\n| " + std::string(30, 'a') +
                               " |\n+--------------------------------+\n")},
                });
}

TEST_F(Console, TabCompletesFromTheTextItStartedWith) {
    start_game();
    ruby("$args.state.player = $args.state.new_entity(:player, { x: 1, y: 2 }); "
         "$args.state.pet = 3; $p = $vex.console.prompt; $p.clear");
    take_log();
    // The first Tab prints the candidates and leaves the text.
    EXPECT_EQ(ruby("$p << 'state.p'; $p.autocomplete; $p.current_input_str"), "\"state.p\"");
    const std::string table = logged();
    EXPECT_NE(table.find("* AUTOCOMPLETE CANDIDATES: state.p.."), std::string::npos) << table;
    EXPECT_NE(table.find("| player.x |"), std::string::npos) << table;
    // Later Tabs cycle; a candidate holding dots never shifts where the next one goes.
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"$p.autocomplete; $p.current_input_str", "\"state.pet\""},
                    {"$p.autocomplete; $p.current_input_str", "\"state.player\""},
                    {"$p.autocomplete; $p.current_input_str", "\"state.player.x\""},
                    {"$p.autocomplete; $p.current_input_str", "\"state.player.y\""},
                    {"$p.autocomplete; [$p.current_input_str, $p.cursor_position]", "[\"state.pet\", 9]"},
                    // Typing ends the completion: the next Tab starts from the new text.
                    {"$p << 'x'; $p.autocomplete; $p.current_input_str", "\"state.petx\""},
                });
    // A setter is put in as an assignment; args completes its own short list.
    ruby("class ConsoleCompletionProbe; def speed= v; end; end; $probe = ConsoleCompletionProbe.new");
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"$p.clear; $p << '$probe.sp'; 2.times { $p.autocomplete }; $p.current_input_str", "\"$probe.speed = \""},
                    {"VEX::Console::Prompt.candidates 'args.', ''",
                     "[\"inputs\", \"outputs\", \"vex\", \"state\", \"geometry\", \"audio\", \"grid\", \"layout\", \"fn\"]"},
                    {"VEX::Console::Prompt.candidates 'no_such_name.', ''", "[]"},
                });
    take_log();
    EXPECT_EQ(ruby("$p.clear; $p << 'no_such_name.x'; 2.times { $p.autocomplete }; $p.current_input_str"),
              "\"no_such_name.x\"");
    EXPECT_NE(logged().find("| (none) |"), std::string::npos);
}

TEST_F(Console, RepeatedTextIsCountedAndLongLinesWrap) {
    boot();
    ruby("$c = $vex.console");
    const std::string width = ruby("$c.console_text_width");
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"$c.add_text 'same'; $c.add_text 'same'; $c.add_text 'same'; $c.log.last(2)",
                     "[\"Console ready.\", \"same (3)\"]"},
                    {"$c.add_text \"one\\ntwo\"; $c.add_text \"one\\ntwo\"; $c.log.last(3)",
                     "[\"same (3)\", \"one\", \"two (2)\"]"},
                    // Levels become the colour prefix; the unfiltered level arrives large and becomes 5.
                    {"$c.add_text 'warned', 3; $c.add_text 'loud', 2147483646; $c.log.last(2)",
                     "[\"!c!3warned\", \"!c!5loud\"]"},
                    {"[$c.color_for('!c!4x').to_a, $c.color_for('!c!0x').to_a, $c.color_for('** h').to_a]",
                     "[[255, 80, 80, 255], [160, 160, 160, 255], [216, 95, 135, 255]]"},
                    {"[$c.color_for('an error: here').to_a, $c.color_for('key:error: here').to_a]",
                     "[[255, 80, 80, 255], [255, 255, 255, 255]]"},
                    {"$c.add_text(('word ' * 100).strip); $c.log.last(3).map(&:length).max <= " + width, "true"},
                    {"\"aaa bbb ccc\".wrapped_lines(8)", "[\"aaa bbb\\n\", \"ccc\\n\"]"},
                    {"\"aaaaaaaaaaaa b\".wrapped_lines(8)", "[\"aaaaaaaaaaaa\\n\", \"b\\n\"]"},
                    {"\"\".wrapped_lines(8)", "[\"\\n\"]"},
                });
}

TEST_F(Console, AFontThatMeasuresNothingStillLaysTheConsoleOut) {
    // The harness's game has no font.ttf: every measurement is 0.
    boot();
    EXPECT_EQ(ruby("$vex.calcstringbox('W', -2, 'font.ttf')"), "[0.0, 0.0]");
    EXPECT_EQ(ruby("c = $vex.console; [c.font_style.letter_size, c.console_text_width, c.lines_on_one_page]"),
              "[[10, 20], 126, 32]");
}

TEST_F(Console, AMeasuredFontSetsTheWidthInCharacters) {
    copy_file(MLK_DEFAULT_FONT, game_ / "font.ttf");
    boot();
    EXPECT_EQ(ruby("w = $vex.calcstringbox('W', -2, 'font.ttf')[0]; "
                   "$vex.console.console_text_width == ((1280 - 20) / w).to_i"),
              "true");
}

TEST_F(Console, CommandsKeepTheirLocalsAndReportTheirValue) {
    start_game();
    take_log();
    run_command("x = 2");
    run_command("x * 3");
    run_command("y = 5; raise 'boom'");
    run_command("[x, y]");
    run_command("_ + [1]");
    run_command("nil");
    run_command("$vex.console.clear");
    EXPECT_EQ(logged(),
              "-> x = 2 | => 2 | -> x * 3 | => 6 | -> y = 5; raise 'boom' | * EXCEPTION: boom | -> [x, y] | "
              "=> [2, 5] | -> _ + [1] | => [2, 5, 1] | -> nil | => nil | -> $vex.console.clear");
    // A value of the documentation that starts "* " is printed on its own lines.
    run_command("docs_search 'add_text'");
    const std::string docs = logged();
    EXPECT_NE(docs.find("=>\n* DOCS SEARCH: add_text\nVEX::Console#add_text(obj, loglevel = ...)"), std::string::npos)
        << docs;
    EXPECT_EQ(ruby("Kernel.__docs_search_results__ 'no such method anywhere'"), "[\"* No results found.\"]");
    EXPECT_EQ(ruby("VEX::ConsoleEvaluator.docs.start_with? '* DOCS:'"), "true");
    // A method called with the wrong count of arguments points to its entry.
    run_command("$vex.console.add_text");
    EXPECT_NE(logged().find("VEX::Console#add_text(obj, loglevel = ...)"), std::string::npos);
}

// The guide's Markdown (docs/docs.md, read through the game's file system)
// answers too: its contents after the library's classes, and its sections,
// after the library's methods, when they hold every word searched.
TEST_F(Console, TheGuideAnswersDocsAndSearches) {
    game_.write("docs/docs.md",
                "# Outputs\n\nWhat a game draws.\n\n## Render targets\n\nAn off-screen picture.\n"
                "Mark it transient when it is filled every frame.\n\n```ruby\n# not a heading\n```\n\n"
                "# Audio\n\n## Music\n\nA looping entry of args.audio.\n");
    start_game();
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"d = VEX::ConsoleEvaluator.docs; [d.start_with?('* DOCS:'), d.include?(\"** Outputs\\n*** Render targets\\n** Audio\\n*** Music\")]",
                     "[true, true]"},
                    {"VEX::ConsoleEvaluator.docs_search('TRANSIENT picture')",
                     "\"* DOCS SEARCH: TRANSIENT picture\\n** Outputs > Render targets\\n   An off-screen picture.\\n"
                     "   Mark it transient when it is filled every frame.\\n\""},
                    {"VEX::ConsoleEvaluator.docs_search('looping entry').lines[1]", "\"** Audio > Music\\n\""},
                    {"VEX::ConsoleEvaluator.docs_search('not a heading').include?('** not')", "false"},
                    {"VEX::ConsoleEvaluator.docs_search('transient music')", "\"* DOCS SEARCH: transient music\\n* No results found.\\n\""},
                    {"Kernel.docs_classes == VEX::ConsoleEvaluator.docs", "true"},
                    // The library's methods come first.
                    {"VEX::ConsoleEvaluator.docs_search('add_text').lines[1]", "\"VEX::Console#add_text(obj, loglevel = ...)\\n\""},
                });
}

TEST_F(Console, ColonCommandsAndQuitWords) {
    start_game();
    ruby("$c = $vex.console; $c.add_text 'x'; $c.log_offset = 1");
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"$c.current_input_str = ':scroll-to-bottom'; $c.eval_the_set_command; $c.log_offset", "0"},
                    // A mistyped name is reported and the console stays on.
                    {"$c.current_input_str = ':no-such-thing'; $c.eval_the_set_command; $c.disabled", "false"},
                    {"$c.current_input_str = ':clear'; $c.eval_the_set_command; $c.log", "[]"},
                    {"$vex.quit_requested?", "false"},
                    {"$c.current_input_str = ':wqa'; $c.eval_the_set_command; $vex.quit_requested?", "true"},
                });
}

TEST_F(Console, HistoryFileKeepsTheNewestCommandsOnce) {
    // Oldest first: c0 .. c1499, then c1499 again and a blank line.
    std::string file;
    for (int i = 0; i < 1500; ++i) file += "c" + std::to_string(i) + "\n";
    file += "c1499\n\n";
    game_.write("logs/console_history.txt", file);
    boot();
    EXPECT_EQ(ruby("h = $vex.console.command_history; [h.length, h.first, h.last, h.uniq.length]"),
              "[1000, \"c1499\", \"c500\", 1000]");
    // Typed commands never grow it past its bound, and the file lists them oldest first.
    ruby("$vex.console.current_input_str = 'newest'; $vex.console.eval_the_set_command");
    EXPECT_EQ(ruby("$vex.console.command_history.length"), "1000");
    const std::string saved = game_.read("logs/console_history.txt");
    EXPECT_EQ(saved.substr(0, 5), "c501\n");
    EXPECT_EQ(saved.substr(saved.size() - 12), "c1499\nnewest");
}

TEST_F(Console, WalkingTheHistory) {
    boot();
    ruby("$c = $vex.console; $c.current_input_str = 'typed'");
    auto key = [&](const std::string &name) {
        return ruby("$args.inputs.keyboard.key_down.set [:" + name + "]; $c.process_inputs $args; $c.current_input_str");
    };
    ruby("$c.show");
    // An empty history keeps the text; Down while not browsing does nothing.
    EXPECT_EQ(key("up"), "\"typed\"");
    EXPECT_EQ(key("down"), "\"typed\"");
    ruby("$c.command_history.replace ['two', 'one']");
    EXPECT_EQ(key("up"), "\"two\"");
    EXPECT_EQ(key("up"), "\"one\"");
    EXPECT_EQ(key("up"), "\"one\"");
    EXPECT_EQ(key("down"), "\"two\"");
    EXPECT_EQ(key("down"), "\"typed\"");
    // The keys never reach the game.
    EXPECT_EQ(ruby("k = $args.inputs.keyboard; k.key_down.truthy_keys + k.key_held.truthy_keys"), "[]");
}

TEST_F(Console, ScrollingStaysInsideTheLogAndEnterWaitsForTheSlide) {
    start_game();
    ruby("$c = $vex.console; 50.times { |i| $c.add_text \"line #{i}\" }");
    auto key = [&](const std::string &names) {
        return ruby("$args.inputs.keyboard.key_down.set " + names + "; $c.process_inputs $args; $c.log_offset");
    };
    ruby("$c.show");
    // (720 - 4) / 22-point lines (no font here: 20 points high, times 1.1): 32 lines a page.
    EXPECT_EQ(ruby("$c.lines_on_one_page"), "32");
    EXPECT_EQ(key("[:pageup]"), "32");
    EXPECT_EQ(key("[:pageup]"), "51");
    EXPECT_EQ(key("[:pagedown]"), "19");
    EXPECT_EQ(key("[:pagedown]"), "0");
    EXPECT_EQ(key("[:u, :control]"), "16");
    EXPECT_EQ(key("[:d, :control]"), "0");
    EXPECT_EQ(key("[:d, :control]"), "0");
    // One turn of the wheel scrolls 13 lines as its inertia dies away, and never past either end.
    auto wheel = [&](int y, int frames) {
        return ruby("$args.inputs.mouse.wheel = { x: 0, y: " + std::to_string(y) + " }; $c.process_inputs $args; " +
                    "$args.inputs.mouse.wheel = nil; " + std::to_string(frames) + ".times { $c.process_inputs $args }; $c.log_offset");
    };
    EXPECT_EQ(wheel(1, 40), "13");
    EXPECT_EQ(wheel(1, 40), "26");
    EXPECT_EQ(wheel(1, 40), "39");
    EXPECT_EQ(wheel(1, 40), "51");
    EXPECT_EQ(ruby("$c.log_offset = 5; $c.log_offset"), "5");
    EXPECT_EQ(wheel(-1, 40), "0");
    // A click stops the wheel at once.
    EXPECT_EQ(ruby("$args.inputs.mouse.wheel = { x: 0, y: 1 }; $c.process_inputs $args; $args.inputs.mouse.wheel = nil; "
                   "$args.inputs.mouse.click = VEX::MousePoint.new(1, 1); 5.times { $c.process_inputs $args }; "
                   "$args.inputs.mouse.click = nil; $c.log_offset"),
              "1");
    ruby("$c.log_offset = 0");
    // The position label shows only while scrolled back; the hint only under 100 typed characters.
    frames(1);
    EXPECT_EQ(last_scene().find("text=\"[0/"), std::string::npos);
    EXPECT_NE(last_scene().find("Press CTRL+g or ESCAPE to clear the prompt."), std::string::npos);
    ruby("$c.log_offset = 3; $c.current_input_str = 'x' * 100");
    frames(1);
    EXPECT_NE(last_scene().find("text=\"[3/"), std::string::npos);
    EXPECT_EQ(last_scene().find("Press CTRL+g or ESCAPE to clear the prompt."), std::string::npos);
    // Enter in the first half of the slide leaves the text where it is.
    ruby("$c.hide; $c.show; $c.current_input_str = '1 + 1'");
    EXPECT_EQ(ruby("$args.inputs.keyboard.key_down.set [:enter]; $c.process_inputs $args; $c.current_input_str"),
              "\"1 + 1\"");
    frames(30);
    EXPECT_EQ(ruby("$args.inputs.keyboard.key_down.set [:enter]; $c.process_inputs $args; $c.current_input_str"), "\"\"");
}

TEST_F(Console, ToastsShowForTheirTimeOnce) {
    start_game();
    ruby("$c = $vex.console");
    EXPECT_EQ(ruby("begin; $c.toast 'not a symbol'; rescue => e; e.message.lines.first(2).join; end"),
              inspected("* ERROR:\nargs.vex.console.toast has the following signature:\n"));
    ruby("$c.toast :hello, 'one line'");
    // 300 frames and 60 per wrapped line of its messages.
    EXPECT_EQ(ruby("[$c.visible?, $c.show_reason, $c.toast_duration, $c.current_input_str]"),
              "[true, :toast, 360, \"$vex.console.hide\"]");
    // Another toast within its first 300 frames, and the same id again, do nothing.
    ruby("$c.toast :other, 'x'");
    EXPECT_EQ(ruby("[$c.toast_ids, $c.toast_duration]"), "[[:hello], 360]");
    frames(360);
    EXPECT_EQ(ruby("$c.visible?"), "true");
    frames(2);
    EXPECT_EQ(ruby("$c.visible?"), "false");
    ruby("$c.toast :hello, 'again'");
    EXPECT_EQ(ruby("$c.visible?"), "false");
    // A reset forgets the ids.
    ruby("$vex.reset_next_tick");
    frames(2);
    ruby("$c.toast :hello, 'after the reset'");
    EXPECT_EQ(ruby("[$c.visible?, $c.show_reason]"), "[true, :toast]");
}

TEST_F(Console, NotificationFadesInAndOutOverFifteenFrames) {
    boot();
    expect_rows([&](const std::string &c) { return ruby(c); },
                {
                    {"VEX::Notify.alpha 0, 300", "0"},
                    {"VEX::Notify.alpha 5, 300", "85"},
                    {"VEX::Notify.alpha 15, 300", "255"},
                    {"VEX::Notify.alpha 150, 300", "255"},
                    {"VEX::Notify.alpha 285, 300", "255"},
                    {"VEX::Notify.alpha 290, 300", "170"},
                    {"VEX::Notify.alpha 299, 300", "17"},
                    // A message shorter than both fades never reaches full opacity.
                    {"VEX::Notify.alpha 10, 20", "170"},
                });
}

TEST_F(Console, NotificationLastsItsDurationUnlessTheConsoleOpens) {
    start_game();
    auto bar = [&]() { return ruby("n = $vex.notification; n && [n[:message], n[:at]]"); };
    ruby("$vex.notify! 'saved'; $at = Kernel.global_tick_count");
    const std::string first = bar();
    EXPECT_NE(first, "nil");
    frames(10);
    // The same message does not restart; notify_extended! with overwrite does.
    ruby("$vex.notify! 'saved'");
    EXPECT_EQ(bar(), first);
    ruby("$vex.notify_extended! message: 'saved', overwrite: true");
    EXPECT_NE(bar(), first);
    EXPECT_EQ(ruby("$vex.notification[:at] == Kernel.global_tick_count"), "true");
    // Drawn at the bottom while it lasts, gone after its duration.
    frames(1);
    EXPECT_NE(last_scene().find("text=\"saved\""), std::string::npos);
    ruby("$vex.notify! 'short', 5");
    frames(6);
    EXPECT_EQ(bar(), "nil");
    // Opening the console drops a showing notification for good.
    ruby("$vex.notify! 'hidden by the console'; $vex.console.show");
    frames(1);
    EXPECT_EQ(bar(), "nil");
    EXPECT_NE(ruby("$vex.console.log.last"), "nil");
}

TEST_F(Console, MenuClicksAreTheMenusAndNeverDisableTheConsole) {
    start_game();
    ruby("$c = $vex.console; $c.show; $m = $c.menu");
    auto click_on = [&](const std::string &id) {
        return ruby("$m.tick $args; b = $m.buttons.find { |x| x[:id] == :" + id +
                    " }; r = b[:rect]; $args.inputs.mouse.click = VEX::MousePoint.new(r[:x] + 1, r[:y] + 1); "
                    "$m.tick $args; $args.inputs.mouse.click");
    };
    EXPECT_EQ(ruby("$m.tick $args; $m.buttons.map { |b| b[:id] }"), "[:show_menu]");
    // The click is the menu's: the game does not see it.
    EXPECT_EQ(click_on("show_menu"), "nil");
    EXPECT_EQ(ruby("$m.tick $args; [$m.menu_state, $m.buttons.length]"), "[:visible, 10]");
    // A button whose action fails reports it; the console stays on.
    ruby("class VEX::Console::Menu; def docs_clicked; raise 'docs broke'; end; end");
    take_log();
    click_on("docs");
    EXPECT_EQ(ruby("$c.disabled"), "false");
    EXPECT_NE(logged().find("docs broke"), std::string::npos);
    click_on("close_console");
    EXPECT_EQ(ruby("[$c.visible?, $m.menu_state]"), "[false, :hidden]");
}

TEST_F(Console, ExceptionInsideTheConsoleDisablesItUntilEnabled) {
    start_game();
    ruby("$vex.console.show; class VEX::Console; def calc args; raise 'console broke'; end; end");
    take_log();
    frames(1);
    const std::string log = logged();
    EXPECT_NE(log.find("* FATAL: The VEX::Console console threw an unhandled exception"), std::string::npos) << log;
    EXPECT_EQ(ruby("[$vex.console.disabled, $vex.console.visible?]"), "[true, false]");
    // A toggle key now shows the disabled notice.
    ruby("$args.inputs.keyboard.key_down.set [:backtick]; $vex.console.tick $args");
    EXPECT_EQ(ruby("$vex.notification[:message]"),
              inspected("Console is currently disabled (this message will not show up in a production build)."));
}

// The log switch silences the formatted forms, never puts or the level methods.
TEST_F(Console, LogSwitchSilencesOnlyTheFormattedForms) {
    start_game();
    take_log();
    struct Row {
        const char *code;
        const char *logged;
    };
    const Row rows[] = {
        {"$vex.log_level", ""},
        {"$vex.log_level = :off", "* IMPORTANT: Log level has been changed to: [off] from [on]."},
        {"log 'formatted'", ""},
        {"log_info 'formatted'", ""},
        {"log_once :quiet, 'formatted'", ""},
        {"puts 'printed'", "printed"},
        {"log_warn 'level'", "level"},
        {"$vex.log_level = :off", ""},
        {"$vex.log_level = :loud", ""},
        {"log 'back on'", "back on"},
    };
    for (const Row &r : rows) {
        ruby(r.code);
        EXPECT_EQ(logged(), r.logged) << r.code;
    }
    EXPECT_EQ(ruby("[$vex.log_level, $vex.log_levels]"), "[:on, [:on, :off]]");
}

TEST_F(Console, PutsWritesItsFileAndLogsEachArgument) {
    start_game();
    take_log();
    ruby("puts 'one', 'two'");
    EXPECT_EQ(logged(), "one | two");
    const std::string file = game_.read("logs/puts.txt");
    EXPECT_EQ(file.substr(file.size() - 8), "one\ntwo\n");
    ruby("log_once :x, ' once '");
    EXPECT_EQ(logged(), " | once |  | [Message ID: [:x]] | ");
    ruby("log_once :x, 'twice'");
    EXPECT_EQ(logged(), "");
}

TEST_F(Console, PutsWhoseFileCannotBeWrittenStillLogsOnce) {
    // A folder where the file should be: every append fails.
    make_dirs(game_ / "logs/puts.txt");
    start_game();
    take_log();
    ruby("puts 'first'; puts 'second'");
    EXPECT_EQ(logged(),
              "* WARNING: Appending to logs/puts.txt failed. Printed text still reaches the log. | first | second");
}

}  // namespace
}  // namespace mlk_test

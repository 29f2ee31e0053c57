// The runtime's services as games call them: require, files, platform
// queries, cvars and the wrappers over the native measurement and parsers.
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Adds only eval(), so expect_rows can run each row's Ruby through this fixture's interpreter.
class RuntimeServices : public RuntimeHarness {
protected:
    // The returned function captures this, so it may be used only while the test that made it is
    // running.
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

// Both lib.rb and lib.rbc exist: requiring the .rb path loads the compiled file and records it
// under its .rbc name. The syntax error in bad.rb keeps it out of reload_history at boot.
TEST_F(RuntimeServices, RequirePrefersCompiledFilesAndChecksSyntaxFirst) {
    game_.write("app/lib.rb", "$lib = :source\n");
    game_.write("app/lib.rbc", "compiled");
    game_.write("app/bad.rb", "def broken(\n");
    boot();
    expect_rows(eval(), {
        {"[$vex.require('app/lib.rb'), $vex.required_files]", "[true, [\"app/lib.rbc\"]]"},
        {"$vex.reload_history.key?('app/bad.rb')", "false"},
    });
    // rfind(prefix, 0) == 0 tests that the raised text starts with the prefix. The rest of the
    // message is checked only for the blank line before the class name.
    const std::string bad = ruby("require 'app/bad.rb'");
    EXPECT_EQ(bad.rfind("raised: ** Failed to load app/bad.rb.\n", 0), 0u) << bad;
    EXPECT_NE(bad.find("\n\n (RuntimeError)"), std::string::npos) << bad;
    // A failed require leaves both required_files and reload_history as they were.
    EXPECT_EQ(ruby("[$vex.required_files, $vex.reload_history.key?('app/bad.rb')]"), "[[\"app/lib.rbc\"], false]");
}

// The file calls accept a path under the game folder either relative to it or as the full path
// built from get_game_dir.
TEST_F(RuntimeServices, FilesTakePathsInsideTheGameFolderWhole) {
    game_.write("data/a.txt", "A");
    boot();
    const std::string dir = ruby("$vex.get_game_dir");
    expect_rows(eval(), {
        {"$vex.stat_file($vex.get_game_dir + '/data/a.txt')[:file_size]", "1"},
        {"$vex.list_files($vex.get_game_dir + '/data')", "[\"a.txt\"]"},
        {"$vex.write_file('data/b.txt', 'B'); $vex.delete_file_if_exist($vex.get_game_dir + '/data/b.txt'); "
         "$vex.list_files('data')",
         "[\"a.txt\"]"},
        {"$vex.delete_file_if_exist('data/never.txt')", "nil"},
        {"$vex.read_file('data/a.txt')", "\"A\""},
    });
    // Wrong argument types come back as the runtime's error texts.
    const std::string read = ruby("$vex.read_file(5)");
    EXPECT_EQ(read.rfind("raised: * ERROR:\n~$vex.read_file~ for 5 failed.\n", 0), 0u) << read;
    const std::string write = ruby("$vex.write_file(5, 'x')");
    EXPECT_EQ(write.rfind("raised: * ERROR:\n~$vex.write_file~ for 5 failed.\n", 0), 0u) << write;
}

// The extra arguments reach cli_arguments as a Hash: a flag followed by a value maps to that value
// as a String, and a bare flag maps to true. platform? matches the exact String 'Linux' but not
// 'linux'.
TEST_F(RuntimeServices, PlatformTagsAndSwitches) {
    boot({"--speed", "3", "--no-tick"});
    expect_rows(eval(), {
        {"$vex.platform", "\"Linux\""},
        {"[:desktop, :linux, :nix, 'Linux', :windows, :mac, :web, :mobile, :steam_deck, 'linux'].map { |v| "
         "$vex.platform?(v) }",
         "[true, true, true, true, false, false, false, false, false, false]"},
        {"$vex.cli_arguments", "{:speed=>\"3\", :\"no-tick\"=>true}"},
        {"[$vex.production?, $vex.version]", "[false, \"4.17\"]"},
    });
}

// The stubs on ffi_misc return their arguments, so the expected rows show what each wrapper
// passes; for example calcstringbox(12) sends "12", 0 and "font.ttf". A grab of true reads back as
// grab_mode 1, and nil reads back as 0.
TEST_F(RuntimeServices, CvarsAndNativeWrappers) {
    boot();
    expect_rows(eval(), {
        {"c = VEX::Cvar.new('devserver.port', 'port', 'uint'); c.value = 1234; [c.value, c.locked, VEXCvar.equal?(VEX::Cvar)]",
         "[1234, false, true]"},
        {"$vex.register_cvar('game.lives', 'Lives', :int, 3); VEX::Cvar.new('game.lives', 'Lives', 'int').value", "3"},
        {"$vex.parse_json('[1, {\"a\": null}]')", "[1, {\"a\"=>nil}]"},
        // The native calls as the wrappers make them (stubbed from here on: only the Ruby side is under test).
        {"m = $vex.ffi_misc; def m.calcstringbox(*a); a; end; def m.parse_xml(*a); a; end; "
         "def m.parse_json(*a); a; end; [$vex.calcstringbox(12), $vex.parse_xml('<a/>'), $vex.parse_json('[1]')]",
         "[[\"12\", 0, \"font.ttf\"], [\"<a/>\", true], [\"[1]\"]]"},
        {"$vex.set_mouse_grab true; a = $args.inputs.mouse.grab_mode; $vex.set_mouse_grab nil; [a, $args.inputs.mouse.grab_mode]",
         "[1, 0]"},
    });
}

}  // namespace
}  // namespace mlk_test

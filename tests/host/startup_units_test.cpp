// Start-up pieces that can be driven in-process: the command line, the joined
// argv the runtime receives, the texture atlas map and building the runtime.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/log.h"
#include "host/cmdline.h"
#include "host/engine.h"
#include "stream/texture_atlas.h"
#include "render/render_context.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace {

// Returns pointers into each string's own buffer plus a closing null, the shape a real argv has.
// The strings in storage must therefore outlive the result and must not be changed or moved while
// it is used. Callers pass storage.size() as argc, so the null is not counted.
std::vector<char *> make_argv(std::vector<std::string> &storage) {
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// One row of the command-line table. Fields from unpaced onward have defaults, so a short row such
// as "nothing" expects a plain run with no unknown switch, no frames and no screenshots.
struct CmdCase {
    const char *name;
    std::vector<std::string> args;   // without argv[0]
    const char *game_dir;            // expected, or null
    int production;
    bool fatal;
    int fullscreen;                  // expected renderer.fullscreen
    int headless;                    // expected renderer.start_headless
    const char *pending_name;        // a cvar set for later registration, or null
    const char *pending_value;
    int unpaced = 0;
    int action = CMDLINE_RUN;
    const char *unknown = nullptr;   // the unknown switch named, or null
    int frames = 0;                  // a check run's length
    std::vector<int> shot_frames = {};  // the screenshots' frames, in order
};

// Each case starts from a registry set up by cvar_init with the renderer cvars registered, and
// ends with cvar_quit. That is why a row can expect switches such as --fullscreen to show up in
// cvar_renderer_fullscreen and start from 0.
class CommandLineTable : public ::testing::TestWithParam<CmdCase> {
protected:
    void SetUp() override {
        cvar_init();
        ASSERT_EQ(register_renderer_cvars(), 1);
    }
    void TearDown() override { cvar_quit(); }
};

// The program name is put in front as argv[0], the line is parsed, and every field is compared
// with the row. For "dashes_any_count", "fullscreen" is taken as the game folder, "-fullscreen"
// sets fullscreen to 1 and "---no-tick" sets headless to 1.
TEST_P(CommandLineTable, Parses) {
    const CmdCase &c = GetParam();
    std::vector<std::string> storage{"marrowlark"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    auto argv = make_argv(storage);
    CommandLine cmd;
    cmdline_parse(static_cast<int>(storage.size()), argv.data(), &cmd);
    if (c.game_dir) {
        ASSERT_NE(cmd.game_dir, nullptr);
        EXPECT_STREQ(cmd.game_dir, c.game_dir);
    } else {
        EXPECT_EQ(cmd.game_dir, nullptr);
    }
    EXPECT_EQ(cmd.production, c.production);
    EXPECT_EQ(cmd.unpaced, c.unpaced);
    // Only whether a fatal message was set is checked, not its text.
    EXPECT_EQ(cmd.fatal != nullptr, c.fatal);
    EXPECT_EQ(cvar_renderer_fullscreen, c.fullscreen);
    EXPECT_EQ(cvar_renderer_start_headless, c.headless);
    EXPECT_EQ(cmd.action, c.action);
    if (c.unknown) {
        ASSERT_NE(cmd.unknown, nullptr);
        EXPECT_STREQ(cmd.unknown, c.unknown);
    } else {
        EXPECT_EQ(cmd.unknown, nullptr);
    }
    EXPECT_EQ(cmd.frames, c.frames);
    // This is an assert so the loop below never reads past the end of shot_frames.
    ASSERT_EQ(cmd.screenshot_count, static_cast<int>(c.shot_frames.size()));
    for (int i = 0; i < cmd.screenshot_count; ++i) {
        EXPECT_EQ(cmd.screenshot_frames[i], c.shot_frames[static_cast<size_t>(i)]);
        ASSERT_NE(cmd.screenshot_paths[i], nullptr);
        EXPECT_EQ(cmd.screenshot_paths[i][0], '/') << "made absolute";
    }
    // A bad value, for example "--frames 0", must leave a problem text that names the switch,
    // found here by its leading dashes.
    if (cmd.action == CMDLINE_BAD_VALUE) {
        ASSERT_NE(cmd.problem, nullptr);
        EXPECT_NE(std::string(cmd.problem).find("--"), std::string::npos) << "names the switch: " << cmd.problem;
    }
    // The CommandLine is freed before the pending cvar is registered. The value given with --set
    // must therefore still be there after cmdline_free.
    cmdline_free(&cmd);
    // "default" is the registration default; getting the --set value back, such as "spam" for
    // log.level, shows that a pending value replaces it.
    if (c.pending_name) {
        // Registering the cvar now picks the pending value up.
        char *storage_text = nullptr;
        ASSERT_EQ(cvar_register_string(c.pending_name, "help", &storage_text, "default"), 1);
        EXPECT_STREQ(*cvar_get_string(c.pending_name), c.pending_value);
    }
}

// The rows also fix other rules. --set followed by only one word is ignored, not an error. --eval
// or --test placed before the game folder is fatal. A value outside int range such as 99999999999
// is a bad value. Each row's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Startup, CommandLineTable,
    ::testing::Values(
        CmdCase{"nothing", {}, nullptr, 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"game_dir", {"mygame"}, "mygame", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"second_positional_ignored", {"a", "b"}, "a", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"dashes_any_count", {"fullscreen", "-fullscreen", "---no-tick"}, "fullscreen", 0, false, 1, 1, nullptr, nullptr},
        CmdCase{"windowed_after_fullscreen", {"--fullscreen", "--windowed"}, nullptr, 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"case_sensitive", {"--Fullscreen"}, nullptr, 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_UNKNOWN_SWITCH,
                "--Fullscreen"},
        CmdCase{"production", {"--production", "g"}, "g", 1, false, 0, 0, nullptr, nullptr},
        CmdCase{"set_pending", {"--set", "log.level", "spam", "g"}, "g", 0, false, 0, 0, "log.level", "spam"},
        CmdCase{"set_registered", {"--set", "renderer.fullscreen", "1"}, nullptr, 0, false, 1, 0, nullptr, nullptr},
        CmdCase{"set_one_argument", {"g", "--set", "a"}, "g", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"set_consumes_dash_values", {"--set", "x", "-1", "g"}, "g", 0, false, 0, 0, "x", "-1"},
        CmdCase{"eval_before_game_dir", {"--eval", "g"}, nullptr, 0, true, 0, 0, nullptr, nullptr},
        CmdCase{"eval_after_game_dir", {"g", "--eval"}, "g", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"test_before_game_dir", {"--test", "g"}, nullptr, 0, true, 0, 1, nullptr, nullptr},
        CmdCase{"test_after_game_dir", {"g", "--test"}, "g", 0, false, 0, 1, nullptr, nullptr},
        // An unknown switch stops everything after it, whatever it is.
        CmdCase{"unknown_switch", {"--whatever", "g", "--fullscreen"}, nullptr, 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_UNKNOWN_SWITCH, "--whatever"},
        CmdCase{"unknown_after_known", {"g", "--fast", "-3"}, "g", 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_UNKNOWN_SWITCH, "-3"},
        // help and version win wherever they stand, and nothing else takes effect.
        CmdCase{"help_anywhere", {"g", "--fullscreen", "--bogus", "-help"}, nullptr, 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_HELP},
        CmdCase{"help_wins_over_version", {"--version", "---help"}, nullptr, 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_HELP},
        CmdCase{"version", {"g", "--version"}, nullptr, 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_VERSION},
        CmdCase{"help_as_a_cvar_value", {"--set", "x", "--help", "g"}, "g", 0, false, 0, 0, "x", "--help"},
        // After a lone "--" the switches are the game's own.
        CmdCase{"game_switches_after_double_dash", {"g", "--", "--level", "3", "--help", "other"}, "g", 0, false, 0, 0,
                nullptr, nullptr},
        CmdCase{"negative_values", {"g", "--record", "--seed", "-3", "--speed", "-2"}, "g", 0, false, 0, 0, nullptr,
                nullptr},
        CmdCase{"replay_paced_keeps_the_window", {"g", "--replay", "r.txt"}, "g", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"fast_alone_does_nothing", {"g", "--fast"}, "g", 0, false, 0, 0, nullptr, nullptr},
        CmdCase{"replay_fast_is_headless_and_unpaced", {"g", "--fast", "--replay", "r.txt"}, "g", 0, false, 0, 1, nullptr,
                nullptr, 1},
        // A check run: its values are always taken, so they may come before the game folder.
        CmdCase{"frames_is_headless_and_unpaced", {"--frames", "300", "g"}, "g", 0, false, 0, 1, nullptr, nullptr, 1,
                CMDLINE_RUN, nullptr, 300},
        CmdCase{"frames_with_replay_and_screenshots",
                {"g", "--replay", "r.txt", "--screenshot", "60:shots/a.png", "-frames", "120", "--screenshot", "0:/tmp/b.png"},
                "g", 0, false, 0, 1, nullptr, nullptr, 1, CMDLINE_RUN, nullptr, 120, {60, 0}},
        CmdCase{"screenshot_alone_keeps_the_pace", {"g", "--screenshot", "10:a.png"}, "g", 0, false, 0, 0, nullptr, nullptr,
                0, CMDLINE_RUN, nullptr, 0, {10}},
        CmdCase{"frames_zero", {"g", "--frames", "0"}, "g", 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_BAD_VALUE},
        CmdCase{"frames_negative", {"g", "--frames", "-5"}, "g", 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_BAD_VALUE},
        CmdCase{"frames_not_a_number", {"g", "--frames", "10s"}, "g", 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_BAD_VALUE},
        CmdCase{"frames_too_many", {"g", "--frames", "99999999999"}, "g", 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_BAD_VALUE},
        CmdCase{"frames_missing", {"g", "--frames"}, "g", 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_BAD_VALUE},
        CmdCase{"screenshot_without_frame", {"g", "--screenshot", "a.png"}, "g", 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_BAD_VALUE},
        CmdCase{"screenshot_frame_not_a_number", {"g", "--screenshot", "x:a.png"}, "g", 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_BAD_VALUE},
        CmdCase{"screenshot_without_path", {"g", "--screenshot", "60:"}, "g", 0, false, 0, 0, nullptr, nullptr, 0,
                CMDLINE_BAD_VALUE},
        CmdCase{"screenshot_missing", {"g", "--screenshot"}, "g", 0, false, 0, 0, nullptr, nullptr, 0, CMDLINE_BAD_VALUE},
        CmdCase{"help_wins_over_a_bad_value", {"g", "--frames", "x", "--help"}, nullptr, 0, false, 0, 0, nullptr, nullptr,
                0, CMDLINE_HELP}),
    [](const auto &info) { return std::string(info.param.name); });

// A check run's plan reaches the runtime through two cvars, and relative
// screenshot paths are taken against the current directory.
TEST(CommandLineCheckRun, SetsTheCvarsAndMakesPathsAbsolute) {
    // This test is not in the fixture, so it sets up and tears down the cvar registry itself.
    cvar_init();
    ASSERT_EQ(register_renderer_cvars(), 1);
    // One screenshot path is relative and one absolute, so both ways of resolving a path are
    // covered.
    std::vector<std::string> storage{"marrowlark", "g", "--frames", "90", "--screenshot", "30:shots/a.png",
                                     "--screenshot", "89:/tmp/b.png"};
    auto argv = make_argv(storage);
    CommandLine cmd;
    cmdline_parse(static_cast<int>(storage.size()), argv.data(), &cmd);
    ASSERT_EQ(cmd.action, CMDLINE_RUN);
    ASSERT_EQ(cmd.screenshot_count, 2);
    // The relative path is resolved against the process's current directory at the time of
    // parsing.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(std::string(cmd.screenshot_paths[0]), cwd + "/shots/a.png");
    EXPECT_STREQ(cmd.screenshot_paths[1], "/tmp/b.png");
    cmdline_free(&cmd);
    // cmdline_free must null the path pointers it releases.
    EXPECT_EQ(cmd.screenshot_paths[0], nullptr);

    // The check cvars are registered only after parsing, so the values the parse left pending are
    // what registration picks up. That is 90 frames, and the screenshot frames joined with commas
    // in the order given: "30,89".
    int32_t frames = 0;
    char *shots = nullptr;
    ASSERT_EQ(cvar_register_int("check.frames", "help", &frames, 0), 1);
    ASSERT_EQ(cvar_register_string("check.screenshot_frames", "help", &shots, ""), 1);
    EXPECT_EQ(frames, 90);
    EXPECT_STREQ(shots, "30,89");
    cvar_quit();
}

// Gives each argument's length and whether it is expected in the joined text. Each kept argument
// appears followed by one space.
struct ArgvCase {
    const char *name;
    std::vector<size_t> lengths;       // argument lengths, argv[0] included
    std::vector<bool> kept;
};

class JoinedArgv : public ::testing::TestWithParam<ArgvCase> {};

// Argument i is lengths[i] copies of the letter 'a'+i, so every argument is different and the
// expected string can be rebuilt from the kept flags.
TEST_P(JoinedArgv, KeepsWhatFits) {
    const ArgvCase &c = GetParam();
    std::vector<std::string> storage;
    for (size_t i = 0; i < c.lengths.size(); ++i) storage.emplace_back(c.lengths[i], static_cast<char>('a' + i));
    auto argv = make_argv(storage);
    char out[ENGINE_ARGV_BUFFER];
    // game_join_argv writes into a fixed ENGINE_ARGV_BUFFER. The loop below also requires every
    // byte after the text to be zero, not just a terminator.
    game_join_argv(static_cast<int>(storage.size()), argv.data(), out);
    std::string expected;
    for (size_t i = 0; i < storage.size(); ++i) {
        if (c.kept[i]) expected += storage[i] + " ";
    }
    EXPECT_EQ(std::string(out), expected);
    // The rest of the buffer is zero padding.
    for (size_t i = expected.size(); i < ENGINE_ARGV_BUFFER; ++i) ASSERT_EQ(out[i], 0) << i;
}

// Traced through the rows: "exactly_253" joins 11 + 243 = 254 characters and keeps both arguments,
// while "one_over" would need 11 + 244 = 255 and drops the second. In "nothing_after_a_skip" the
// skipped 100 still counts toward the total, so even the one-character argument after it is left
// out.
INSTANTIATE_TEST_SUITE_P(
    Startup, JoinedArgv,
    ::testing::Values(ArgvCase{"short", {10, 5}, {true, true}},
                      ArgvCase{"exactly_253", {10, 242}, {true, true}},
                      ArgvCase{"one_over", {10, 243}, {true, false}},
                      // A skipped argument still counts toward the total, so nothing after it fits.
                      ArgvCase{"nothing_after_a_skip", {10, 200, 100, 1}, {true, true, false, false}},
                      ArgvCase{"later_short_blocked", {10, 200, 30, 20, 2}, {true, true, true, false, false}}),
    [](const auto &info) { return std::string(info.param.name); });

// A put must copy the key and the variant paths, replace an existing entry with the same key, keep
// a null path as null, and report a missing key with found 0. A clear must empty the map.
TEST(TextureAtlasMap, KeepsItsOwnCopiesAndReplacesEntries) {
    std::string path = "sprites/atlas_a.png";
    TextureAtlasValue v{};
    v.found = 1;
    for (int i = 0; i < TEXTURE_ATLAS_TIERS; ++i) {
        v.variants[i].path = path.c_str();
        v.variants[i].scale_enum = 100 + i;
    }
    std::string key = "sprites/a.png";
    ASSERT_EQ(texture_atlas_map_put(key.c_str(), &v), 1);
    // Both source strings are changed after the put. If the map had kept these pointers, the
    // lookups below would see the new text.
    path = "overwritten";
    key = "overwritten";
    TextureAtlasValue got{};
    texture_atlas_map_get("sprites/a.png", &got);
    ASSERT_EQ(got.found, 1);
    EXPECT_STREQ(got.variants[3].path, "sprites/atlas_a.png");
    // scale_enum was set to 100+i, so variant 6 must read 106.
    EXPECT_EQ(got.variants[6].scale_enum, 106);

    // This put uses the same key, so it must replace the entry rather than add one: the count
    // stays 1 and variant 0 comes back null.
    v.variants[0].path = nullptr;
    ASSERT_EQ(texture_atlas_map_put("sprites/a.png", &v), 1);
    EXPECT_EQ(texture_atlas_map_count(), 1);
    texture_atlas_map_get("sprites/a.png", &got);
    EXPECT_EQ(got.variants[0].path, nullptr);

    texture_atlas_map_get("sprites/missing.png", &got);
    EXPECT_EQ(got.found, 0);
    texture_atlas_map_clear();
    texture_atlas_map_get("sprites/a.png", &got);
    EXPECT_EQ(got.found, 0);
    EXPECT_EQ(texture_atlas_map_count(), 0);
}

// Building the runtime object against libraries of varying health.
class BuildRuntime : public ::testing::Test {
protected:
    // engine_context is global, so it is saved and reset here and restored in TearDown. Each test
    // then builds against an empty context with its own interpreter.
    void SetUp() override {
        saved_ = engine_context;
        engine_context = EngineContext{};
        // Its memory comes through SDL, so that a test can starve it.
        mrb_ = mrb_open_allocf(mlk_test::interpreter_allocf, nullptr);
        ASSERT_NE(mrb_, nullptr);
        engine_context.mrb = mrb_;
        cvar_init();
    }
    // The cvar register callback, which building the runtime uses to mirror cvars into Ruby, is
    // cleared first. This happens before the registry and the interpreter are shut down. The saved
    // context is put back last.
    void TearDown() override {
        cvar_set_register_callback(nullptr, nullptr);
        cvar_quit();
        mrb_close(mrb_);
        engine_context = saved_;
    }
    // Returns game_init's result: 1 when the runtime was built, 0 when it failed and left the
    // reason in SDL_GetError.
    int init(const char *library) {
        prepare(library);
        return build();
    }
    // Loads the library and does what start-up does before building the runtime.
    void prepare(const char *library) {
        mrb_load_string(mrb_, library);
        EXPECT_EQ(mrb_->exc, nullptr);
        mrb_value vex = mrb_const_get(mrb_, mrb_obj_value(mrb_->object_class), mrb_intern_lit(mrb_, "VEX"));
        engine_context.vex_module = vex;
        argv_ = make_argv(storage_);
        EXPECT_EQ(game_pre_init(&engine_context, 2, argv_.data()), 1) << SDL_GetError();
    }
    // Each test can call this again after prepare. The 1280 and 720 appear in the runtime's
    // constructor arguments.
    int build() { return game_init(&engine_context, 2, argv_.data(), 1280, 720, 1); }
    mrb_state *mrb_ = nullptr;
    std::vector<std::string> storage_{"marrowlark", "game"};
    std::vector<char *> argv_;
    EngineContext saved_{};
};

// Defines the classes the tests' libraries need besides VEXRuntime, which each test adds or leaves
// out. VEXCvar keeps its constructor arguments so a test can read what a mirrored cvar was created
// with.
const char *kClasses = R"RUBY(
module VEX; class OpenEntity; end; class StrictEntity; end; end
module ValueType; end
class Vec2 < Hash; end; class Vec3 < Hash; end; class Vec4 < Hash; end
class Mat2 < Hash; end; class Mat3 < Hash; end; class Mat4 < Hash; end
class VEXCvar; attr_reader :args; def initialize(*a); @args = a; end; end
)RUBY";

// With no VEXRuntime constant, building fails and the error names the missing class.
TEST_F(BuildRuntime, MissingRuntimeClassIsReported) {
    EXPECT_EQ(init(kClasses), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("VEXRuntime"), std::string::npos) << SDL_GetError();
}

// The constant exists but holds 3, so building fails with a "not a class" error rather than
// calling it.
TEST_F(BuildRuntime, ConstantOfTheWrongKindIsReported) {
    std::string lib = std::string(kClasses) + "VEXRuntime = 3\n";
    EXPECT_EQ(init(lib.c_str()), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("not a class"), std::string::npos) << SDL_GetError();
}

// The runtime keeps its nine constructor arguments. They include the 1280x720 size, end with
// :landscape and false, and carry the joined argv "marrowlark game " with its trailing space. The
// context also keeps the symbol that ffi_draw returned.
TEST_F(BuildRuntime, BuildsTheRuntimeAndMirrorsCvars) {
    std::string lib = std::string(kClasses) + R"RUBY(
class VEXRuntime
  attr_reader :args
  def initialize(*args); @args = args; $cvars = {}; end
  def ffi_draw; :the_draw; end
end
)RUBY";
    // Both are registered before the runtime exists. The expected key order puts second.cvar
    // before first.cvar, and third.cvar, registered afterwards, is appended.
    char *text = nullptr;
    int32_t number = 0;
    ASSERT_EQ(cvar_register_string("first.cvar", "first help", &text, "x"), 1);
    ASSERT_EQ(cvar_register_int("second.cvar", "second help", &number, 1), 1);
    ASSERT_EQ(init(lib.c_str()), 1);
    mrb_value args = mrb_funcall(mrb_, engine_context.runtime, "args", 0);
    mrb_value inspected = mrb_inspect(mrb_, args);
    std::string s(RSTRING_PTR(inspected), static_cast<size_t>(RSTRING_LEN(inspected)));
    EXPECT_NE(s.find("1280, 720"), std::string::npos) << s;
    EXPECT_NE(s.find(", :landscape, false]"), std::string::npos) << s;
    EXPECT_EQ(mrb_fixnum(mrb_funcall(mrb_, args, "length", 0)), 9);
    EXPECT_NE(s.find("\"marrowlark game "), std::string::npos) << s;
    EXPECT_TRUE(mrb_symbol_p(engine_context.ffi_draw));

    // Registered before and after the mirror was installed.
    int32_t later = 0;
    ASSERT_EQ(cvar_register_bool("third.cvar", "third help", &later, 1), 1);
    mrb_value cvars = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$cvars"));
    mrb_value keys = mrb_inspect(mrb_, mrb_funcall(mrb_, cvars, "keys", 0));
    EXPECT_EQ(std::string(RSTRING_PTR(keys), static_cast<size_t>(RSTRING_LEN(keys))),
              "[\"second.cvar\", \"first.cvar\", \"third.cvar\"]");
    mrb_value third = mrb_funcall(mrb_, cvars, "[]", 1, mrb_str_new_cstr(mrb_, "third.cvar"));
    mrb_value third_args = mrb_inspect(mrb_, mrb_funcall(mrb_, third, "args", 0));
    EXPECT_EQ(std::string(RSTRING_PTR(third_args), static_cast<size_t>(RSTRING_LEN(third_args))),
              "[\"third.cvar\", \"third help\", \"bool\"]");
}

// The child sends stdout into a pipe, logs a line, and builds a runtime whose constructor raises.
// _exit(0) is reached only if building returns, so exit code 255 shows the process ended inside
// it. The earlier log line must come before the exception text.
TEST_F(BuildRuntime, RaisingConstructorExitsWith255AfterPublishingTheLog) {
    std::string lib = std::string(kClasses) + R"RUBY(
class VEXRuntime
  def initialize(*args); raise "no runtime today"; end
end
)RUBY";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // stdout is redirected before log_init, so the log's output goes into the pipe.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        log_init();
        log_info("Engine", "a start-up line");
        init(lib.c_str());
        _exit(0);
    }
    // The parent closes its write end, so the read loop ends at EOF once the child exits.
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const size_t line = out.find("a start-up line");
    const size_t exc = out.find("no runtime today");
    EXPECT_NE(line, std::string::npos) << out;
    EXPECT_NE(exc, std::string::npos) << out;
    EXPECT_LT(line, exc) << out;
}

// The runtime's constructor arguments were made outside the protected call:
// with the interpreter out of memory, the raise found no Ruby frame and
// aborted the process. Each call below starves the interpreter in a child
// process; building the runtime must end it the way a raising constructor
// does, and the calls after it must fail, be logged and return.
TEST_F(BuildRuntime, CallsIntoTheRuntimeLiveThroughAnInterpreterOutOfMemory) {
    // __sdl_tick__ is defined so game_tick has a method to call in the starved case below.
    const std::string lib = std::string(kClasses) + R"RUBY(
class VEXRuntime
  def initialize(*args); $cvars = {}; end
  def ffi_draw; :the_draw; end
  def __sdl_tick__(now); @ticks = [now]; end
end
)RUBY";
    // prepare runs in this process, so only build runs with the interpreter starved in the
    // death-test child.
    prepare(lib.c_str());
    // Code 4 means the object heap could not be exhausted and code 3 means building succeeded;
    // only 255 passes. The empty pattern accepts any output.
    EXPECT_EXIT(
        {
            mlk_test::AllocFailure fail(0, mlk_test::AllocFailure::Scope::Interpreter);
            if (!fail.exhaust_object_heap(mrb_)) std::_Exit(4);
            build();
            std::_Exit(3);  // built after all: nothing was refused
        },
        ::testing::ExitedWithCode(255), "");

    // Here the interpreter is not starved, so building must succeed before each case is run
    // starved.
    ASSERT_EQ(build(), 1);
    struct Case {
        const char *name;
        std::function<void()> starved;
    };
    // late must outlive the lambdas, which capture it by reference.
    int32_t late = 0;
    const std::vector<Case> cases = {
        {"mirroring a cvar", [&] { cvar_register_int("late.cvar", "registered late", &late, 1); }},
        {"a tick", [&] { game_tick(&engine_context); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mlk_test::expect_survives_starved_interpreter(mrb_, c.starved);
    }
}

}  // namespace

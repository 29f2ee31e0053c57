// The game test runner: --test on a file of the game's own tests, the summary
// it logs, the exit status it leaves, and runs inside a live game.
#include <string>
#include <vector>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class TestRunner : public RuntimeHarness {
protected:
    // Boots with --test on app/tests.rb holding `source`, runs frames until
    // the run quits, and keeps what it logged.
    void run_tests(const std::string &source) {
        game_.write("app/tests.rb", source);
        boot({"--test", "app/tests.rb"});
        take_log();
        for (int i = 0; i < 30 && ruby("$vex.quit_requested?") != "true"; ++i) {
            frames(1);
        }
        log_ = take_log();
    }

    int logged(const std::string &needle) const {
        int n = 0;
        for (const auto &m : log_) {
            if (m.find(needle) != std::string::npos) ++n;
        }
        return n;
    }

    // The tests in the order they ran.
    std::vector<std::string> running() const {
        std::vector<std::string> names;
        for (const auto &m : log_) {
            if (m.rfind("** Running: ", 0) == 0) names.push_back(m.substr(12));
        }
        return names;
    }

    std::vector<std::string> log_;
};

const char *const kMixed =
    "def test_b_fails args, assert; assert.equal! 1, 2; end\n"
    "def test_a_passes args, assert; assert.true! args.state.tick_count == -1; end\n"
    "def test_d_inconclusive args, assert; end\n"
    "def test_c_one_parameter args; raise 'never called'; end\n"
    // An arity error from inside a test is that test's failure, not a bad signature.
    "def test_e_raises_arity args, assert; ->(a) { a }.call; end\n"
    // Optional and rest parameters still take (args, assert).
    "def test_f_rest *all; all[1].ok!; end\n"
    "def test_g_optional args, assert, extra = 1; assert.equal! extra, 1; end\n";

TEST_F(TestRunner, MixedFileSummarisesAndExitsNonZero) {
    run_tests(kMixed);
    EXPECT_EQ(ruby("[$vex.quit_requested?, $vex.exit_status]"), "[true, 1]");
    EXPECT_EQ(running(), (std::vector<std::string>{"test_a_passes", "test_b_fails", "test_c_one_parameter",
                                                   "test_d_inconclusive", "test_e_raises_arity", "test_f_rest",
                                                   "test_g_optional"}));
    EXPECT_EQ(logged("3 test(s) passed."), 1);
    EXPECT_EQ(logged("1 test(s) inconclusive."), 1);
    EXPECT_EQ(logged("2 test(s) failed."), 1);
    EXPECT_EQ(logged("I found a test method called :test_c_one_parameter. But it needs to have\n"), 1);
    EXPECT_EQ(logged("**** Test name: :test_e_raises_arity"), 1);
    EXPECT_EQ(logged("actual:\n1\n\ndid not equal\n\nexpected:\n2\n"), 1);
    EXPECT_EQ(ruby("[$tests.passed, $tests.inconclusive, $tests.failed.map { |f| f[:m] }, $tests.invalid]"),
              "[[{:m=>:test_a_passes}, {:m=>:test_f_rest}, {:m=>:test_g_optional}], [{:m=>:test_d_inconclusive}], "
              "[:test_b_fails, :test_e_raises_arity], [{:m=>:test_c_one_parameter}]]");
    EXPECT_EQ(ruby("$ticks"), "[]") << "the game's tick never runs under --test";
}

struct StatusCase {
    const char *name;
    const char *source;      // app/tests.rb; nullptr: no such file
    const char *expected;    // [exit status, passed, failed]
    const char *log_needle;  // a line the run must log
};

class TestRunStatus : public TestRunner, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TestRunStatus, ExitStatusSaysWhetherEverythingPassed) {
    const StatusCase &c = GetParam();
    if (c.source) {
        run_tests(c.source);
    } else {
        boot({"--test", "app/tests.rb"});
        take_log();
        frames(10);
        log_ = take_log();
    }
    EXPECT_EQ(ruby("[$vex.quit_requested?, $vex.exit_status, $tests.passed.length, $tests.failed.length]"), c.expected);
    EXPECT_EQ(logged(c.log_needle), 1) << c.log_needle;
}

INSTANTIATE_TEST_SUITE_P(
    Lark, TestRunStatus,
    ::testing::Values(
        StatusCase{"AllPassing", "def test_one args, assert; assert.ok!; end\ndef test_two args, assert; assert.nil! nil; end\n",
                   "[true, 0, 2, 0]", "2 test(s) passed."},
        StatusCase{"OnlyInconclusive", "def test_one args, assert; end\n", "[true, 0, 0, 0]", "1 test(s) inconclusive."},
        StatusCase{"NoTests", "$loaded = true\n", "[true, 0, 0, 0]", "No tests were found."},
        StatusCase{"FocusedRunsAlone",
                   "def test_fails args, assert; assert.equal! 1, 2; end\n"
                   "def focus_test_passes args, assert; assert.ok!; end\n",
                   "[true, 0, 1, 0]", "**** :focus_test_passes"},
        StatusCase{"FocusedFailing",
                   "def test_passes args, assert; assert.ok!; end\n"
                   "def focus_test_fails args, assert; assert.false! true; end\n",
                   "[true, 1, 0, 1]", "true was not falsey.\n"},
        StatusCase{"OnlyBadlyDeclared", "def test_none; end\n", "[true, 1, 0, 0]",
                   "I found a test method called :test_none. But it needs to have\n"},
        StatusCase{"MissingFile", nullptr, "[true, 1, 0, 0]", "The test file =app/tests.rb= could not be loaded"},
        StatusCase{"SyntaxError", "def test_x args, assert\n", "[true, 1, 0, 0]",
                   "The test file =app/tests.rb= could not be loaded"},
        StatusCase{"TopLevelRaises", "def test_x args, assert; assert.ok!; end\nraise 'broken file'\n", "[true, 1, 0, 0]",
                   "The test file =app/tests.rb= could not be loaded"}),
    [](const auto &info) { return std::string(info.param.name); });

// Tests started inside a running game: their ids start at 1, the game's next
// id comes after the ones it handed out, and the game's grid stays put.
TEST_F(TestRunner, RunInsideALiveGameLeavesTheGameAsItWas) {
    game_.write("app/main.rb",
                "def tick args\n"
                "  args.grid.origin_center! if args.state.tick_count == 0\n"
                "  args.state.ids ||= 3.times.map { args.state.new_entity(:thing).entity_id }\n"
                "end\n"
                // The test's args take ids 1 and 2 (state and temp state) in every test.
                "def test_ids args, assert\n"
                "  assert.equal! args.state.new_entity(:x).entity_id, 3\n"
                "  assert.equal! args.grid.name, :bottom_left\n"
                "end\n");
    boot();
    frames(6);
    ASSERT_EQ(ruby("$args.grid.name"), ":center");
    const std::string before = ruby("VEX::Entity.__current_id__");
    ruby("$grids = []; d = $vex.ffi_draw; def d.set_grid(*a); $grids << a; end");
    ruby("$tests.start");
    EXPECT_EQ(ruby("[$tests.passed, $tests.failed.map { |f| f[:e].message }]"), "[[{:m=>:test_ids}], []]");
    EXPECT_EQ(ruby("VEX::Entity.__current_id__"), before);
    EXPECT_EQ(ruby("$grids"), "[]") << "a test's args must not move the game's grid";
    EXPECT_EQ(ruby("[$args.grid.name, $vex.exit_status]"), "[:center, 0]");
}

// A test file in the game's tests folder is found while the game runs, and
// saving it runs all tests once, with the changed file already loaded.
TEST_F(TestRunner, SavingAWatchedTestFileRunsTheTests) {
    game_.write("tests/game_tests.rb", "def test_first args, assert; assert.ok!; end\n");
    start_game();
    take_log();
    frames(130);
    EXPECT_EQ(count_log("* INFO: Test =tests/game_tests.rb= found and added to hotload file list."), 1);
    EXPECT_EQ(ruby("$vex.auto_test_files.keys"), "[\"tests/game_tests.rb\"]");
    game_.write("tests/game_tests.rb",
                "def test_first args, assert; assert.ok!; end\n"
                "def test_second args, assert; assert.equal! 1, 2; end\n");
    set_mtime("tests/game_tests.rb", 2000000000);
    frames(130);
    const std::vector<std::string> lines = take_log();
    int second = 0, summaries = 0;
    for (const auto &m : lines) {
        if (m == "** Running: test_second") ++second;
        if (m == "1 test(s) failed.") ++summaries;
    }
    EXPECT_EQ(second, 1);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(ruby("[$tests.passed, $tests.failed, $vex.exit_status]"), "[[], [], 0]");
}

}  // namespace
}  // namespace mlk_test

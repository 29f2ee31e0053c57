// Runtime services games call directly: the high-resolution variant table,
// state files, and the formatted log forms.
#include <string>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Uses the harness as it is, with no helpers of its own.
class Services : public RuntimeHarness {};

TEST_F(Services, TextureAtlasGroupsVariantsAndFallsBack) {
    for (const char *file : {"sprites/hero.png", "sprites/hero@200.png", "sprites/solo.png",
                             "sprites/sub/tree.png", "sprites/sub/tree@125.jpg"}) {
        game_.write(file, "x");
    }
    boot();
    const std::string hero = "t = $vex.get_texture_atlas('sprites')['sprites/hero.png']; ";
    EXPECT_EQ(ruby(hero + "[t[:texture_200], t[:texture_200_scale_enum], t[:texture_400], t[:texture_400_scale_enum]]"),
              "[\"sprites/hero@200.png\", 200, \"sprites/hero@200.png\", 200]");
    EXPECT_EQ(ruby(hero + "[t[:texture_100], t[:texture_150_scale_enum], t[:texture_300], t[:texture_300_scale_enum]]"),
              "[\"sprites/hero.png\", 100, \"sprites/hero.png\", 100]");
    EXPECT_EQ(ruby("$vex.get_texture_atlas('../art').keys.sort"), "[\"sprites/hero.png\", \"sprites/sub/tree.png\"]");
    EXPECT_EQ(ruby("t = $vex.get_texture_atlas('/sprites/')['sprites/sub/tree.png']; [t[:texture_250], t[:texture_250_scale_enum]]"),
              "[\"sprites/sub/tree@125.jpg\", 125]");
}

// Saves to a file and reads it back, then reads text given directly and a missing file, which
// gives nil.
TEST_F(Services, StateSurvivesAFileRoundTrip) {
    start_game();
    ruby("$args.state.score = 12; $args.state.player = $args.state.new_entity(:player, { x: 3 })");
    EXPECT_EQ(ruby("$vex.serialize_state('save.txt', $args.state).length > 0"), "true");
    EXPECT_EQ(ruby("s = $vex.deserialize_state('save.txt'); [s.class, s.score, s.player.class, s.player.x]"),
              "[VEX::OpenEntity, 12, VEX::OpenEntity, 3]");
    EXPECT_EQ(ruby("$vex.deserialize_state('{ entity_id: 3, x: 1 }').x"), "1");
    EXPECT_EQ(ruby("$vex.deserialize_state('missing.txt')"), "nil");
}

// name becomes the test's suffix, call is the Ruby that runs, and logged is the exact message
// expected among those the call produced.
struct LogCase {
    const char *name;
    const char *call;
    const char *logged;
};

class LogForms : public RuntimeHarness, public ::testing::WithParamInterface<LogCase> {};

// found stays empty unless some message equals the expected one, so a failure prints the empty
// string against the expected text.
TEST_P(LogForms, FormatTheMessage) {
    start_game();
    take_log();
    ruby(GetParam().call);
    std::string found;
    for (const auto &m : take_log()) {
        if (m == GetParam().logged) found = m;
    }
    EXPECT_EQ(found, GetParam().logged) << GetParam().call;
}

// puts logs each argument as its own message, so its case looks only for the second one. A zero
// character inside the text is removed.
INSTANTIATE_TEST_SUITE_P(
    Lark, LogForms,
    ::testing::Values(LogCase{"InfoTitle", "log_info 'ready'", "* INFO: ready"},
                      LogCase{"InfoTitleAndText", "log_info 'ready', 'steady'", "* INFO: ready steady"},
                      LogCase{"InfoBlock", "log_info 'ready', \"a\\nb\"",
                              "* INFO: ready\n  #+BEGIN:\n  a\n  b\n  #+END:\n  "},
                      LogCase{"ErrorTitle", "log_error 'broken'", "* ERROR: broken"},
                      LogCase{"LogWithIdLogsTheMessage", "log :some_id, 'only this'", "only this"},
                      LogCase{"PutsEachArgument", "puts 'one', 'two'", "two"},
                      LogCase{"ZeroCharactersDropped", "$vex.log_info \"a\\0b\"", "ab"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mlk_test

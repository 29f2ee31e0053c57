/*
 * Tests for loading game metadata into locked cvars. The fixture mounts a game directory, starts
 * logging, registers the metadata cvars and drains the log. Each test then writes a metadata file,
 * calls load_metadata through load, and checks the cvar globals and the log entries. The cases
 * cover defaults, key parsing, value rules, the built package id, warnings and errors, reset on
 * reload, lock enforcement, and process exit on store keys.
 */
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "tests/config/config_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace mlk_test {
namespace {

// Every metadata cvar name; expect_all_locked walks this list, so a newly registered metadata cvar
// must be added here to have its lock checked.
const char *const kAllNames[] = {
    "game_metadata.devid",      "game_metadata.devtitle",     "game_metadata.gameid",
    "game_metadata.gametitle",  "game_metadata.version",      "game_metadata.icon",
    "game_metadata.readme",     "game_metadata.deployment",   "game_metadata.compile_ruby",
    "game_metadata.packageid",  "game_metadata.vrmode",       "game_metadata.hd",
    "game_metadata.allscreen",  "game_metadata.allscreen_max_scale", "game_metadata.scale_quality",
    "game_metadata.highdpi",    "game_metadata.orientation",  "game_metadata.sprites_directory",
    "game_metadata.remote_hotload",
};

// The five required keys; on its own it loads with result 1. Tests append lines to it, so it must
// end in a newline.
const std::string kRequired =
    "devid = dev\n"
    "devtitle = Dev Studio\n"
    "gameid = game\n"
    "gametitle = The Game\n"
    "version = 2.1\n";

class MetadataTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        mount_game_dir();
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // Drains the entries logged during setup, so each test sees only what its own load logged.
        take_entries();
    }

    // Returns load_metadata's result, which these tests expect to be 1 when all required keys are
    // present and 0 when one is missing or the file is absent.
    int load(const std::string &content) {
        game_.write("metadata/game_metadata.txt", content);
        return load_metadata("metadata/game_metadata.txt");
    }

    // Messages of the pending entries at one level.
    static std::vector<std::string> take_at(uint32_t level) {
        // Every pending entry is taken, whatever its level, so a later call sees only entries
        // logged after this one.
        std::vector<std::string> out;
        for (const auto &e : take_entries()) {
            if (e.level == level) {
                out.push_back(e.message);
            }
        }
        return out;
    }

    static void expect_all_locked() {
        for (const char *name : kAllNames) {
            EXPECT_EQ(cvar_islocked(name), 1) << name;
        }
    }
};

TEST_F(MetadataTest, RegistrationGivesLockedDefaults) {
    expect_all_locked();
    EXPECT_STREQ(cvar_game_metadata_devid, "marrowlark");
    EXPECT_STREQ(cvar_game_metadata_gameid, "hello-SDL");
    EXPECT_STREQ(cvar_game_metadata_version, "1.0");
    EXPECT_STREQ(cvar_game_metadata_readme, "");
    EXPECT_STREQ(cvar_game_metadata_orientation, "landscape");
    EXPECT_EQ(cvar_game_metadata_allscreen_max_scale, 100);
    // cvar_get returns the address of the cvar's storage and reports its type through the out
    // parameter.
    int type = 0;
    EXPECT_EQ(cvar_get("game_metadata.vrmode", &type, nullptr), &cvar_game_metadata_vrmode);
    EXPECT_EQ(type, CVAR_TYPE_INT);
}

// With devid "dev" and gameid "game" and no packageid line, the package id is built as
// "org.dev.game".
TEST_F(MetadataTest, RequiredKeysOnlyCompleteThePackageId) {
    EXPECT_EQ(load(kRequired), 1);
    EXPECT_STREQ(cvar_game_metadata_devid, "dev");
    EXPECT_STREQ(cvar_game_metadata_devtitle, "Dev Studio");
    EXPECT_STREQ(cvar_game_metadata_gameid, "game");
    EXPECT_STREQ(cvar_game_metadata_gametitle, "The Game");
    EXPECT_STREQ(cvar_game_metadata_version, "2.1");
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.dev.game");
    EXPECT_THAT(take_at(LOG_LEVEL_WARN), IsEmpty());
    EXPECT_THAT(take_at(LOG_LEVEL_ERROR), IsEmpty());
    expect_all_locked();
}

// Keys are matched case-insensitively, blanks around keys and values are trimmed, and CRLF and
// lone CR both end a line. The second gameid line replaces "first" with "second".
TEST_F(MetadataTest, KeysIgnoreCaseAndBlanksAndLaterLinesWin) {
    EXPECT_EQ(load("  DevID   =   Some Dev  \r\n"
                   "DEVTITLE=Studio\r"
                   "GameId = first\n"
                   "gAmEtItLe = Title\n"
                   "Version = 3\n"
                   "PackageID = com.example.x\n"
                   "gameid = second\n"
                   "Orientation = portrait\n"),
              1);
    EXPECT_STREQ(cvar_game_metadata_devid, "Some Dev");
    EXPECT_STREQ(cvar_game_metadata_devtitle, "Studio");
    EXPECT_STREQ(cvar_game_metadata_gameid, "second");
    EXPECT_STREQ(cvar_game_metadata_packageid, "com.example.x");  // given, so not completed
    EXPECT_STREQ(cvar_game_metadata_orientation, "portrait");
}

// Boolean keys take "true" in any case or "1"; "yes" gives 0. Non-numeric "linear" gives 0, and
// "150%" parses as 150.
TEST_F(MetadataTest, ValuesFollowCvarRules) {
    struct Case {
        const char *line;
        int32_t *storage;
        int32_t expected;
    };
    const Case cases[] = {
        {"hd = true", &cvar_game_metadata_hd, 1},
        {"hd = 1", &cvar_game_metadata_hd, 1},
        {"hd = TRUE", &cvar_game_metadata_hd, 1},
        {"hd = yes", &cvar_game_metadata_hd, 0},
        {"highdpi = True", &cvar_game_metadata_highdpi, 1},
        {"scale_quality = 2", &cvar_game_metadata_scale_quality, 2},
        {"scale_quality = linear", &cvar_game_metadata_scale_quality, 0},
        {"vrmode = -1", &cvar_game_metadata_vrmode, -1},
        {"allscreen_max_scale = 150%", &cvar_game_metadata_allscreen_max_scale, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        *c.storage = 42;  // shows that the load wrote the value
        // Appending to kRequired keeps the result at 1, so only the value under test can change.
        EXPECT_EQ(load(kRequired + c.line + "\n"), 1);
        EXPECT_EQ(*c.storage, c.expected);
    }
}

// Without version the load returns 0 and logs one error. The other lines still apply, version
// keeps its default "1.0", and the package id is still built.
TEST_F(MetadataTest, MissingRequiredKeyIsAnErrorButValuesApply) {
    EXPECT_EQ(load("devid = dev\n"
                   "devtitle = Dev Studio\n"
                   "gameid = game\n"
                   "gametitle = The Game\n"
                   "icon = art/icon.png\n"),
              0);
    EXPECT_THAT(take_at(LOG_LEVEL_ERROR), ElementsAre("Metadata file does not have all required fields!"));
    EXPECT_STREQ(cvar_game_metadata_version, "1.0");
    EXPECT_STREQ(cvar_game_metadata_gameid, "game");
    EXPECT_STREQ(cvar_game_metadata_icon, "art/icon.png");
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.dev.game");
    expect_all_locked();
}

TEST_F(MetadataTest, EmptyFileHasNoRequiredKeys) {
    EXPECT_EQ(load(""), 0);
    EXPECT_THAT(take_at(LOG_LEVEL_ERROR), ElementsAre("Metadata file does not have all required fields!"));
    // Nothing is read, so the package id is built from the defaults "marrowlark" and "hello-SDL".
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.marrowlark.hello-SDL");
}

TEST_F(MetadataTest, UnknownAndInvalidLinesOnlyWarn) {
    EXPECT_EQ(load(kRequired +                    // lines 1-5
                   "itchiofoo = 1\n"              // 6
                   "deployment = true\n"          // 7
                   "remote_hotload = true\n"      // 8
                   "no equals sign\n"             // 9
                   "= value without key\n"        // 10
                   "# readme = commented.txt\n"   // 11
                   "readme = README.md\n"),       // 12
              1);
    EXPECT_THAT(take_at(LOG_LEVEL_WARN),
                ElementsAre("Unknown game metadata key 'itchiofoo', ignoring",
                            "Unknown game metadata key 'deployment', ignoring",
                            "Unknown game metadata key 'remote_hotload', ignoring",
                            "Invalid metadata on line 9, ignored", "Invalid metadata on line 10, ignored"));
    // deployment and remote_hotload are reported as unknown keys, so the file cannot set them and
    // they stay 0.
    EXPECT_EQ(cvar_game_metadata_deployment, 0);
    EXPECT_EQ(cvar_game_metadata_remote_hotload, 0);
    EXPECT_STREQ(cvar_game_metadata_readme, "README.md");
}

TEST_F(MetadataTest, LoadResetsEverythingToDefaultsFirst) {
    ASSERT_EQ(load(kRequired + "icon = a.png\npackageid = com.example.first\nhd = true\n"), 1);
    // What start-up does for a production build.
    ASSERT_EQ(cvar_unlock("game_metadata.deployment"), 1);
    ASSERT_EQ(cvar_set("game_metadata.deployment", "1"), 1);
    ASSERT_EQ(cvar_lock("game_metadata.deployment"), 1);

    // The reload restores the icon default, clears hd and deployment, and rebuilds the package id
    // because the file no longer gives one.
    ASSERT_EQ(load(kRequired), 1);
    EXPECT_STREQ(cvar_game_metadata_icon, "metadata/icon.png");
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.dev.game");
    EXPECT_EQ(cvar_game_metadata_hd, 0);
    EXPECT_EQ(cvar_game_metadata_deployment, 0);
    expect_all_locked();
}

TEST_F(MetadataTest, MissingFileKeepsDefaultsLocked) {
    // A missing file returns 0 without logging anything, and the package id is not built, so it
    // stays empty.
    EXPECT_EQ(load_metadata("metadata/missing.txt"), 0);
    EXPECT_STREQ(cvar_game_metadata_gameid, "hello-SDL");
    EXPECT_STREQ(cvar_game_metadata_packageid, "");
    EXPECT_THAT(take_entries(), IsEmpty());
    expect_all_locked();
}

TEST_F(MetadataTest, CvarFilesCannotChangeMetadata) {
    ASSERT_EQ(load(kRequired), 1);
    game_.write("metadata/cvars.txt", "game_metadata.hd = true\n");
    // Drops the load's own entries so only the refusal below is checked.
    take_entries();
    load_cvars_from_file("metadata/cvars.txt");
    EXPECT_EQ(cvar_game_metadata_hd, 0);
    EXPECT_THAT(take_at(LOG_LEVEL_ERROR), ElementsAre("Refusing to set locked cvar 'game_metadata.hd' to 'true'"));
}

// Store keys end the process at once; whatever was logged until then is
// flushed into the log file named after the game id read so far.
TEST_F(MetadataTest, StorePublishingKeysEndTheProcess) {
    struct Case {
        const char *key;
        const char *store;
        const char *store_file;
    };
    const Case cases[] = {
        {"steam.appid", "Steam", "steam_metadata.txt"},
        {"STEAM.AppId", "Steam", "steam_metadata.txt"},
        {"itchio.url", "itch.io", "itchio_metadata.txt"},
        {"ItchIO.url", "itch.io", "itchio_metadata.txt"},
    };
    // The log file is written into this directory, so it must exist before the child process runs.
    game_.mkdir("logs");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string log_path = game_ / "logs/doomed.log";
        std::remove(log_path.c_str());
        // Line 3 holds the store key; line 4 would warn if it were ever read.
        const std::string content = std::string("gameid = doomed\n\n") + c.key + " = 12345\nthis line is invalid\n";
        ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
        // EXPECT_EXIT runs load in a child process and requires exit code 1. The empty pattern
        // places no condition on stderr.
        EXPECT_EXIT(load(content), ::testing::ExitedWithCode(1), "");

        const std::string log = read_file(log_path);
        const std::string first = std::string(c.store) + " publishing details in game_metadata.txt line 3!";
        const std::string second =
            std::string("This info must be in ") + c.store_file + " or they will be published with your game!";
        std::vector<std::string> error_messages;
        // Keeps only log lines that start with "! ", and cuts each one after its first "] " to
        // leave the bare message.
        for (const auto &line : lines_containing(log, "[Engine] ")) {
            if (line.rfind("! ", 0) == 0) {
                error_messages.push_back(line.substr(line.find("] ") + 2));
            }
        }
        EXPECT_THAT(error_messages,
                    ElementsAre(first, second, "Quitting now so you know to FIX THIS RIGHT NOW."));
        EXPECT_THAT(log, Not(HasSubstr("Invalid metadata on line 4")));
        // This shows logging was shut down, and its entries flushed, before the exit.
        EXPECT_THAT(log, HasSubstr("Logging shutting down"));
    }
}

}  // namespace
}  // namespace mlk_test

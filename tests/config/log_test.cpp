/*
 * Tests logging: the startup banner, line formatting from the level character, seconds and
 * subsystem, and terminal colours. It covers the log.level threshold and subsystem filter that
 * log_ready applies to entries made before and after it. Further cases cover where the log file
 * goes, how it replaces an older one and how write failures are handled. Rate-limited and
 * multi-line logging, the SDL and PhysicsFS error helpers, calls before init, emergency quit and
 * janitor publishing are tested too. Most tests begin with start_logging, which keeps the terminal
 * quiet. Tests that need a file mount the game folder first, since the log writes through it.
 */
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "tests/config/config_fixture.h"
#include "util/janitor.h"

using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace mlk_test {
namespace {

class LogTest : public ConfigTest {
protected:
    // Writes the globals directly, bypassing registration, because log_format_line reads these
    // globals.
    static void set_line_parts(int level_char, int timing, int subsystem) {
        cvar_log_level_char = level_char;
        cvar_log_timing = timing;
        cvar_log_subsystem = subsystem;
    }

    static std::string format(uint32_t level, uint32_t ticks, const char *subsystem, const char *message) {
        // Fields are set in order: level, ticks, subsystem, message, next. A null next makes this
        // a one-entry list.
        LogEntry entry = {level, ticks, subsystem, message, nullptr};
        char *line = log_format_line(&entry);
        // log_format_line returns a string allocated with SDL or null. Mapping null to "<null>"
        // turns a failure into a readable mismatch, and SDL_free ignores null.
        std::string out = line ? line : "<null>";
        SDL_free(line);
        return out;
    }
};

TEST_F(LogTest, InitLogsTheBanner) {
    ASSERT_EQ(log_init(), 1);
    const auto entries = take_entries();
    // The banner is four entries: start time, build, platform, and a blank line.
    ASSERT_EQ(entries.size(), 4u);
    for (const auto &e : entries) {
        EXPECT_EQ(e.level, LOG_LEVEL_UNFILTERED);
        EXPECT_EQ(e.subsystem, "Engine");
    }
    EXPECT_THAT(entries[0].message,
                MatchesRegex("Log started at [0-9]{4}/[0-9]{1,2}/[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}"));
    EXPECT_THAT(entries[1].message,
                MatchesRegex("This copy of the engine is git hash [0-9a-f]{40}, built on [A-Z][a-z]{2} [ 0-9]{2} "
                             "[0-9]{4}, at [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(entries[2].message, std::string("Platform: ") + SDL_GetPlatform());
    EXPECT_EQ(entries[3].message, "");
}

TEST_F(LogTest, LineHoldsTheEnabledParts) {
    struct Case {
        int level_char, timing, subsystem;
        const char *expected;
    };
    // The parts appear in a fixed order, separated by single spaces. With ticks 12345 the time
    // part is 12345 / 1000 = 12, padded to 000012.
    const Case cases[] = {
        {1, 1, 1, "- 000012 [Engine] hello"}, {1, 1, 0, "- 000012 hello"}, {1, 0, 1, "- [Engine] hello"},
        {1, 0, 0, "- hello"},                 {0, 1, 1, "000012 [Engine] hello"}, {0, 1, 0, "000012 hello"},
        {0, 0, 1, "[Engine] hello"},          {0, 0, 0, "hello"},
    };
    for (const Case &c : cases) {
        set_line_parts(c.level_char, c.timing, c.subsystem);
        EXPECT_EQ(format(LOG_LEVEL_INFO, 12345, "Engine", "hello"), c.expected)
            << c.level_char << c.timing << c.subsystem;
    }
}

TEST_F(LogTest, TimingIsWholeSecondsWithAtLeastSixDigits) {
    // Ticks are milliseconds divided by 1000 and padded to at least six digits, never cut short.
    // For example, 12345678 gives 012345 and 1234567890 gives 1234567.
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "000000"},       {999, "000000"},         {1000, "000001"},
        {12345678, "012345"}, {1234567890, "1234567"}, {4294967295u, "4294967"},
    };
    set_line_parts(0, 1, 0);
    for (const auto &[ticks, digits] : cases) {
        EXPECT_EQ(format(LOG_LEVEL_INFO, ticks, "S", "m"), std::string(digits) + " m") << ticks;
    }
}

TEST_F(LogTest, LevelCharacters) {
    // Any level without its own character falls back to '?', the same as debug. That includes
    // LOG_LEVEL_NOTHING, 5 and the largest uint32_t.
    const std::pair<uint32_t, char> cases[] = {
        {LOG_LEVEL_SPAM, '.'},  {LOG_LEVEL_DEBUG, '?'},      {LOG_LEVEL_INFO, '-'},
        {LOG_LEVEL_WARN, '#'},  {LOG_LEVEL_ERROR, '!'},      {LOG_LEVEL_UNFILTERED, '*'},
        {5, '?'},               {LOG_LEVEL_NOTHING, '?'},    {0xFFFFFFFFu, '?'},
    };
    set_line_parts(1, 0, 0);
    for (const auto &[level, c] : cases) {
        EXPECT_EQ(log_level_char(level), c) << level;
        EXPECT_EQ(format(level, 0, "S", "m"), std::string(1, c) + " m") << level;
    }
}

TEST_F(LogTest, PublishColoursTerminalLinesByLevel) {
    // Each level maps to an ANSI terminal colour code. The unknown level 12 has code 0 and is
    // printed without escapes even when colour is on.
    const std::pair<uint32_t, int> cases[] = {
        {LOG_LEVEL_SPAM, 90}, {LOG_LEVEL_DEBUG, 92}, {LOG_LEVEL_INFO, 97},   {LOG_LEVEL_WARN, 93},
        {LOG_LEVEL_ERROR, 91}, {LOG_LEVEL_UNFILTERED, 96}, {12, 0},
    };
    set_line_parts(1, 0, 1);
    cvar_log_stdout = 1;
    for (int colour : {1, 0}) {
        cvar_log_stdout_color = colour;
        for (const auto &[level, code] : cases) {
            LogEntry entry = {level, 0, "Render", "text", nullptr};
            // A new capture for each case means every publication is read on its own.
            StdoutCapture out;
            log_publish(&entry);
            const std::string line = std::string(1, log_level_char(level)) + " [Render] text";
            // With colour on, the line is wrapped in ESC[code m and the reset ESC[m, and the
            // newline comes after the reset.
            const std::string expected = (colour && code) ? "\33[" + std::to_string(code) + "m" + line + "\33[m\n"
                                                          : line + "\n";
            EXPECT_EQ(out.finish(), expected) << "level " << level << " colour " << colour;
        }
    }
}

TEST_F(LogTest, LevelCvarSetsTheThreshold) {
    struct Case {
        const char *text;  // null: not set
        int production;
        uint32_t threshold;
        const char *complaint;  // expected error entry, if any
    };
    // Level names are matched case-sensitively, so "Warn" is unknown. An unset or unknown level
    // falls back to debug in development and to info in production, and an unknown one also logs a
    // complaint.
    const Case cases[] = {
        {"spam", 0, LOG_LEVEL_SPAM, nullptr},
        {"debug", 0, LOG_LEVEL_DEBUG, nullptr},
        {"info", 0, LOG_LEVEL_INFO, nullptr},
        {"warn", 0, LOG_LEVEL_WARN, nullptr},
        {"error", 0, LOG_LEVEL_ERROR, nullptr},
        {"unfiltered", 0, LOG_LEVEL_UNFILTERED, nullptr},
        {"nothing", 0, LOG_LEVEL_NOTHING, nullptr},
        {nullptr, 0, LOG_LEVEL_DEBUG, nullptr},
        {nullptr, 1, LOG_LEVEL_INFO, nullptr},
        {"Warn", 0, LOG_LEVEL_DEBUG, "Cvar log.level value 'Warn' is unknown. Defaulting to 'debug'."},
        {"loud", 1, LOG_LEVEL_INFO, "Cvar log.level value 'loud' is unknown. Defaulting to 'info'."},
    };
    const uint32_t levels[] = {LOG_LEVEL_SPAM, LOG_LEVEL_DEBUG, LOG_LEVEL_INFO,
                               LOG_LEVEL_WARN, LOG_LEVEL_ERROR, LOG_LEVEL_UNFILTERED};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(unset)") + (c.production ? " production" : ""));
        // A fresh state for each case is needed, because log_ready registers and locks log.level
        // and would refuse the next case's value.
        reset();
        cvar_game_metadata_deployment = c.production;
        ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
        if (c.text) {
            ASSERT_EQ(cvar_set("log.level", c.text), 1);
        }
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(log_ready(), 1);
        const auto before = take_entries();
        if (c.complaint) {
            EXPECT_THAT(messages_of(before), Contains(c.complaint));
        }

        std::vector<uint32_t> expected;
        for (uint32_t level : levels) {
            // The filter check and the list must agree: a level below the threshold is filtered,
            // and its probe never reaches the list.
            EXPECT_EQ(log_should_be_filtered("Engine", level), level < c.threshold ? 1 : 0) << level;
            mlk_log_write("Engine", level, "probe");
            if (level >= c.threshold) {
                expected.push_back(level);
            }
        }
        std::vector<uint32_t> arrived;
        for (const auto &e : take_entries()) {
            arrived.push_back(e.level);
        }
        EXPECT_EQ(arrived, expected);
    }
}

TEST_F(LogTest, ReadyRegistersTheLogCvarsAndLocksTheFileAndFilters) {
    for (int production : {0, 1}) {
        SCOPED_TRACE(production ? "production" : "development");
        reset();
        cvar_game_metadata_deployment = production;
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(log_ready(), 1);
        // A bare name like this one is placed under logs/, as
        // FileIsPlacedByNameAndReplacesAnOlderOne shows.
        EXPECT_STREQ(cvar_log_filename, "hello-SDL.log");
        EXPECT_STREQ(cvar_log_level, production ? "info" : "debug");
        EXPECT_STREQ(cvar_log_filter_subsystems, "");
        EXPECT_EQ(cvar_log_stdout, production ? 0 : 1);
        EXPECT_EQ(cvar_log_timing, 1);
        EXPECT_EQ(cvar_log_level_char, 1);
        EXPECT_EQ(cvar_log_subsystem, 1);
        // Colour defaults on only when standard output is a terminal.
        EXPECT_EQ(cvar_log_stdout_color, isatty(STDOUT_FILENO) ? 1 : 0);
        for (const char *name : {"log.filename", "log.level", "log.filter_subsystems"}) {
            EXPECT_EQ(cvar_islocked(name), 1) << name;
        }
        for (const char *name : {"log.stdout", "log.timing", "log.level_char", "log.subsystem", "log.stdout_color"}) {
            EXPECT_EQ(cvar_islocked(name), 0) << name;
            EXPECT_NE(cvar_get_bool(name), nullptr) << name;
        }
        take_entries();
        cvar_log_stdout = 0;  // keep the shutdown line off the terminal
    }
}

TEST_F(LogTest, ReadyDropsEarlierEntriesBelowTheLevelAndKeepsTheirTimes) {
    ASSERT_EQ(cvar_set("log.level", "warn"), 1);
    ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
    ASSERT_EQ(log_init(), 1);
    log_warn("Engine", "early warn");
    log_debug("Render", "early debug");
    log_error("Engine", "early error");
    log_info("Engine", "early info");  // the last entry goes, so the list's tail must move back
    const uint32_t made = SDL_GetTicks();
    while (SDL_GetTicks() <= made) {
        SDL_Delay(1);  // so a re-stamped entry would show a later time
    }

    ASSERT_EQ(log_ready(), 1);
    log_warn("Engine", "after ready");
    log_info("Engine", "dropped at the source");

    const auto entries = take_entries();
    // The three banner entries with varying text are matched by _. The debug and info entries made
    // before ready are dropped once the warn threshold applies, and "dropped at the source" never
    // enters the list.
    EXPECT_THAT(messages_of(entries), ElementsAre(_, _, _, "", "early warn", "early error", "after ready"));
    ASSERT_EQ(entries.size(), 7u);
    // The surviving early entries keep their original times, which are at or before made.
    EXPECT_LE(entries[4].ticks, made);
    EXPECT_LE(entries[5].ticks, made);
    EXPECT_GT(entries[6].ticks, made);
}

TEST_F(LogTest, FilterSubsystemsIgnoresCaseBlanksAndRepeats) {
    struct Case {
        const char *filter;
        std::vector<std::pair<const char *, bool>> subsystems;  // name, filtered
    };
    // The list is split on commas, blanks are trimmed and empty items are ignored. A subsystem is
    // matched by its whole name, ignoring case, so HTTPServer passes, and the empty subsystem
    // passes despite the empty items.
    const Case cases[] = {
        {" render , HTTP,render",
         {{"Render", true},
          {"render", true},
          {"http", true},
          {"HTTP", true},
          {"HTTPServer", false},
          {"Engine", false}}},
        {",, ,Game,", {{"GAME", true}, {"Engine", false}, {"", false}}},
        {"", {{"Engine", false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("filter '") + c.filter + "'");
        reset();
        ASSERT_EQ(cvar_set("log.filter_subsystems", c.filter), 1);
        ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
        ASSERT_EQ(log_init(), 1);
        take_entries();
        std::vector<std::string> expected;
        for (const auto &[name, filtered] : c.subsystems) {
            log_info(name, "before %s", name);  // filtered retroactively
            if (!filtered) {
                expected.push_back(std::string("before ") + name);
            }
        }
        ASSERT_EQ(log_ready(), 1);
        for (const auto &[name, filtered] : c.subsystems) {
            // A filtered subsystem is dropped even at error level.
            EXPECT_EQ(log_should_be_filtered(name, LOG_LEVEL_ERROR), filtered ? 1 : 0) << name;
            log_info(name, "after %s", name);
            if (!filtered) {
                expected.push_back(std::string("after ") + name);
            }
        }
        EXPECT_THAT(take_messages(), ElementsAreArray(expected));
    }
}

TEST_F(LogTest, FileIsPlacedByNameAndReplacesAnOlderOne) {
    struct Case {
        const char *filename;  // null: the default from the game id
        const char *path;
    };
    // A bare name goes under logs/, and a name with a directory is used as it is. When
    // log.filename is unset, the game id is used.
    const Case cases[] = {
        {"x.log", "logs/x.log"},
        {"dir/x.log", "dir/x.log"},
        {nullptr, "logs/mygame.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        reset();
        const TempDir &game = mount_game_dir();
        // Old content is written first, so the test can prove that opening the log replaces the
        // file instead of appending to it.
        game.write(c.path, "old line\n");
        ASSERT_EQ(register_metadata_cvars(), 1);
        // The metadata cvars come back locked after registration, so the game id must be unlocked
        // before it can be changed.
        ASSERT_EQ(cvar_unlock("game_metadata.gameid"), 1);
        ASSERT_EQ(cvar_set("game_metadata.gameid", "mygame"), 1);
        std::vector<std::pair<std::string, std::string>> cvars;
        if (c.filename) {
            cvars.emplace_back("log.filename", c.filename);
        }
        start_logging(cvars);
        log_info("Engine", "to the file");
        // log_quit writes the shutdown line and closes the file before it is read.
        log_quit();

        const std::string content = game.read(c.path);
        EXPECT_THAT(content, Not(HasSubstr("old line")));
        EXPECT_THAT(content, HasSubstr("] to the file\n"));
        EXPECT_THAT(content, HasSubstr("] Logging shutting down\n"));
    }
}

TEST_F(LogTest, StdoutCvarDecidesTheTerminalButTheFileGetsEverything) {
    for (int to_stdout : {0, 1}) {
        SCOPED_TRACE(to_stdout ? "stdout" : "no stdout");
        reset();
        const TempDir &game = mount_game_dir();
        // The logs folder is created first; when a directory is missing, the file cannot be
        // opened, as UnopenableFileIsReportedAndLoggingGoesOn shows.
        game.mkdir("logs");
        StdoutCapture out;
        start_logging({{"log.filename", "both.log"}, {"log.stdout", to_stdout ? "true" : "false"}});
        log_warn("HTTP", "a warning");
        log_publish_async(nullptr);  // nothing to hand over
        LogEntry *entries = log_get_entries();
        log_publish(entries);
        log_free_entries(entries);
        log_quit();
        const std::string printed = out.finish();
        const std::string file = game.read("logs/both.log");
        EXPECT_THAT(file, HasSubstr("[HTTP] a warning\n"));
        EXPECT_THAT(file, HasSubstr("Logging shutting down\n"));
        // With log.stdout on, the terminal shows exactly the file's text. With it off, the
        // terminal shows nothing while the file still gets every line.
        EXPECT_EQ(printed, to_stdout ? file : "");
    }
}

TEST_F(LogTest, UnopenableFileIsReportedAndLoggingGoesOn) {
    mount_game_dir();
    // No "missing" folder is created, so opening the file fails.
    ASSERT_EQ(cvar_set("log.filename", "missing/x.log"), 1);
    ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
    ASSERT_EQ(log_init(), 1);
    EXPECT_EQ(log_ready(), 1);
    const auto messages = take_messages();
    // The failure is logged with its reason in parentheses. log_ready still returns 1, and later
    // entries keep arriving.
    EXPECT_THAT(messages, Contains(StartsWith("Failed to open logfile 'missing/x.log' (")));
    EXPECT_THAT(messages, Contains("Continuing on without log file, hoping this log info is going elsewhere, too."));
    log_info("Engine", "still logging");
    EXPECT_THAT(take_messages(), ElementsAre("still logging"));
}

// A file size limit makes the log file's writes come up short, like a full
// disk, while the file can still be closed cleanly.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Going past RLIMIT_FSIZE raises SIGXFSZ, and by default that signal ends the process.
        // Ignoring it makes the write fail instead. The old handler is saved and restored by the
        // destructor.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST_F(LogTest, WriteFailureClosesTheFileForGood) {
    const TempDir &game = mount_game_dir();
    game.mkdir("logs");
    start_logging({{"log.filename", "small.log"}});

    // In round 0 the failed write logs one error and gives up on the file. In round 1 no complaint
    // appears, because the file is no longer written.
    for (int round = 0; round < 2; ++round) {
        log_info("Engine", "line %d is longer than the limit", round);
        log_info("Engine", "another line");
        LogEntry *entries = log_get_entries();
        {
            // The 16-byte limit is in force only while publishing, so the error entry and the
            // later rounds are not affected.
            FileSizeLimit limit(16);
            log_publish(entries);
        }
        log_free_entries(entries);
        const auto complaints = take_entries();
        if (round == 0) {
            ASSERT_EQ(complaints.size(), 1u);
            EXPECT_EQ(complaints[0].level, LOG_LEVEL_ERROR);
            EXPECT_EQ(complaints[0].subsystem, "Engine");
            EXPECT_THAT(complaints[0].message,
                        StartsWith("Failed to write log file! Giving up on further logging to this file. ("));
        } else {
            EXPECT_THAT(complaints, IsEmpty());  // the file was given up
        }
    }
    // Only the 16 bytes allowed by the limit remain, so nothing from round 1 reached the file.
    EXPECT_EQ(game.read("logs/small.log").size(), 16u);
}

TEST_F(LogTest, LimitedSiteStopsAfterThirtyWithANotice) {
    start_logging();
    uint32_t counter = 0;
    for (int i = 0; i < 40; ++i) {
        log_limited(&counter, "Engine", LOG_LEVEL_WARN, "limited %d", i);
    }
    // The counter stops at 30, not 40, once the notice has been logged.
    EXPECT_EQ(counter, 30u);
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        expected.push_back("limited " + std::to_string(i));
    }
    expected.push_back("(Too many logs entries like this, not logging it again.)");
    const auto entries = take_entries();
    EXPECT_THAT(messages_of(entries), ElementsAreArray(expected));
    for (const auto &e : entries) {
        EXPECT_EQ(e.level, LOG_LEVEL_WARN);
        EXPECT_EQ(e.subsystem, "Engine");
    }

    // Below the threshold the site still counts, but nothing is logged.
    uint32_t quiet = 0;
    // Spam is below the development default threshold of debug, yet the counter still climbs to
    // 30.
    for (int i = 0; i < 40; ++i) {
        log_limited(&quiet, "Engine", LOG_LEVEL_SPAM, "quiet %d", i);
    }
    EXPECT_EQ(quiet, 30u);
    EXPECT_THAT(take_entries(), IsEmpty());
}

TEST_F(LogTest, MultilineMakesOneEntryPerLine) {
    struct Case {
        const char *text;
        std::vector<std::string> entries;
    };
    // The text is split at each newline. A final newline adds no extra entry, while an empty text
    // gives one empty entry and null gives none. For example, "\n\n" gives two empty entries.
    const Case cases[] = {
        {nullptr, {}},
        {"", {""}},
        {"one", {"one"}},
        {"first\nsecond\n", {"first", "second"}},
        {"first\n\nthird", {"first", "", "third"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
    };
    start_logging();
    for (const Case &c : cases) {
        log_multiline("Game", LOG_LEVEL_INFO, c.text);
        const auto entries = take_entries();
        EXPECT_THAT(messages_of(entries), ElementsAreArray(c.entries)) << (c.text ? c.text : "(null)");
        for (const auto &e : entries) {
            EXPECT_EQ(e.subsystem, "Game");
            EXPECT_EQ(e.level, LOG_LEVEL_INFO);
        }
    }
    // Below the threshold, no line of the text is logged.
    log_multiline("Game", LOG_LEVEL_SPAM, "below\nthreshold");
    EXPECT_THAT(take_entries(), IsEmpty());
}

TEST_F(LogTest, ErrorHelpersAppendTheReason) {
    mount_game_dir();
    start_logging();
    SDL_SetError("device on fire");
    log_sdl_error("Render", LOG_LEVEL_WARN, "Could not open %s", "the window");
    SDL_ClearError();
    log_sdl_error("Render", LOG_LEVEL_WARN, "Nothing wrong %d", 7);
    PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
    log_physfs_error("Engine", LOG_LEVEL_ERROR, "Missing '%s'", "a.txt");
    log_sdl_error("Render", LOG_LEVEL_SPAM, "below the threshold");
    const auto entries = take_entries();
    // The reason is appended in parentheses. A cleared SDL error reads "no error", and the
    // PhysicsFS error code gives its text. The spam call is dropped.
    EXPECT_THAT(messages_of(entries), ElementsAre("Could not open the window (device on fire)",
                                                  "Nothing wrong 7 (no error)", "Missing 'a.txt' (not found)"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].subsystem, "Render");
    EXPECT_EQ(entries[2].level, LOG_LEVEL_ERROR);
}

TEST_F(LogTest, MissingSubsystemAndMessageGetPlaceholders) {
    start_logging();
    mlk_log_write(nullptr, LOG_LEVEL_INFO, nullptr);
    log_warn(nullptr, "%s", "formatted");
    const auto entries = take_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "???");
    EXPECT_EQ(entries[0].message, "(null)");
    EXPECT_EQ(entries[1].subsystem, "???");
    EXPECT_EQ(entries[1].message, "formatted");
}

TEST_F(LogTest, EverythingIsHarmlessBeforeInit) {
    StdoutCapture out;
    uint32_t counter = 0;
    log_info("Engine", "dropped");
    log_multiline("Engine", LOG_LEVEL_INFO, "a\nb");
    log_limited(&counter, "Engine", LOG_LEVEL_ERROR, "dropped too");
    mlk_log_write("Engine", LOG_LEVEL_UNFILTERED, "dropped as well");
    EXPECT_EQ(log_get_entries(), nullptr);
    // Before init every level counts as filtered, log_ready fails, and both quit calls do nothing.
    // Even the log cvars are left unregistered.
    EXPECT_EQ(log_should_be_filtered("Engine", LOG_LEVEL_UNFILTERED), 1);
    EXPECT_EQ(log_ready(), 0);
    log_emergency_quit();
    log_quit();
    EXPECT_EQ(cvar_get("log.filename", nullptr, nullptr), nullptr);
    EXPECT_EQ(out.finish(), "");

    // Logging still starts normally afterwards.
    ASSERT_EQ(log_init(), 1);
    EXPECT_EQ(take_entries().size(), 4u);
}

TEST_F(LogTest, EmergencyQuitPublishesWhatWasGathered) {
    const TempDir &game = mount_game_dir();
    game.mkdir("logs");
    StdoutCapture out;
    ASSERT_EQ(log_init(), 1);
    log_warn("Engine", "before ready");
    // Emergency quit publishes what was gathered to the default file and the terminal, adds the
    // shutdown line and shuts logging down, even though log_ready never ran.
    log_emergency_quit();
    const std::string printed = out.finish();
    EXPECT_EQ(log_get_entries(), nullptr);  // shut down

    const std::string file = game.read("logs/hello-SDL.log");
    EXPECT_THAT(file, HasSubstr("[Engine] before ready\n"));
    EXPECT_THAT(file, HasSubstr("[Engine] Logging shutting down\n"));
    EXPECT_THAT(printed, HasSubstr("[Engine] before ready"));  // log.stdout defaults to true
}

class LogPublishAsyncTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        mount_game_dir().mkdir("logs");
        // Gives every test here an open async.log in the mounted game folder.
        start_logging({{"log.filename", "async.log"}});
        take_entries();
    }
};

TEST_F(LogPublishAsyncTest, JanitorPublishesAndFrees) {
    ASSERT_EQ(janitor_init(), 1);
    log_info("Engine", "published in the background");
    // The janitor takes over the list, publishes it and frees it. Waiting until it is idle, before
    // quitting, makes sure the file has been written.
    log_publish_async(log_get_entries());
    janitor_wait_until_idle(JANITOR_TARGET_LAST_WORKER);
    janitor_quit();
    EXPECT_THAT(game_.read("logs/async.log"), HasSubstr("] published in the background\n"));
    // The list stays empty, which shows that no fallback complaint was logged.
    EXPECT_THAT(take_entries(), IsEmpty());
}

TEST_F(LogPublishAsyncTest, PublishesOnTheCallerWhenNoJobCanBeQueued) {
    // Both ways of failing to queue the job publish on the calling thread and log the same single
    // error.
    for (bool janitor_running : {true, false}) {
        SCOPED_TRACE(janitor_running ? "job record cannot be allocated" : "janitor not running");
        const std::string text = janitor_running ? "out of memory" : "no janitor";
        log_info("Engine", "%s", text.c_str());
        LogEntry *entries = log_get_entries();
        if (janitor_running) {
            ASSERT_EQ(janitor_init(), 1);
            AllocFailure fail({1});  // the janitor's job record
            log_publish_async(entries);
            // Quitting after the fallback has published checks that the janitor is left with
            // nothing to finish.
            janitor_quit();
        } else {
            log_publish_async(entries);
        }
        EXPECT_THAT(game_.read("logs/async.log"), HasSubstr("] " + text + "\n"));
        const auto complaints = take_entries();
        ASSERT_EQ(complaints.size(), 1u);
        EXPECT_EQ(complaints[0].level, LOG_LEVEL_ERROR);
        EXPECT_EQ(complaints[0].subsystem, "Engine");
        EXPECT_EQ(complaints[0].message,
                  "Failed to start janitor job to publish logs, have to do it immediately on the simulation "
                  "thread...");
    }
}

TEST(LogTime, DatetimeOutputsAreOptionalAndInRange) {
    const int64_t before = current_timestamp();
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    current_datetime(&year, &month, &day, &hour, &minute, &second);
    // All outputs may be null, so the second call must neither crash nor write anything.
    current_datetime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The timestamp must not go backwards between the two reads, and each date and time field must
    // fall within its calendar range.
    EXPECT_GE(current_timestamp(), before);
    EXPECT_GE(year, 2023);
    EXPECT_TRUE(month >= 1 && month <= 12) << month;
    EXPECT_TRUE(day >= 1 && day <= 31) << day;
    EXPECT_TRUE(hour >= 0 && hour <= 23) << hour;
    EXPECT_TRUE(minute >= 0 && minute <= 59) << minute;
    EXPECT_TRUE(second >= 0 && second <= 59) << second;
}

}  // namespace
}  // namespace mlk_test

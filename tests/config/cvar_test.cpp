/*
 * Tests the cvar registry. The cases cover text conversion for each type, ownership of string
 * values, typed lookups, values set before registration, locking, duplicate names, the register
 * callback, and loading name=value files through the virtual file system. Every fixture starts
 * from ConfigTest's empty state. CvarLogTest also lowers the log level to spam so registration
 * lines can be read. CvarFileTest mounts the game folder and runs log_init without log_ready.
 * Loops that register the same name in every round end each round with cvar_quit, so the next case
 * starts from an empty registry.
 */
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "tests/config/config_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace mlk_test {
namespace {

// Text of a string cvar. Tests register strings in the record's own slot: a
// variable of the test would be written by cvar_quit after it went away.
std::string string_value(const char *name) {
    char **value = cvar_get_string(name);
    return value && *value ? *value : "<none>";
}

class CvarTest : public ConfigTest {};

// Registration log lines are spam level, so tests that read them log everything.
class CvarLogTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // The level is passed as a pending cvar, so log_ready applies it when it registers the log
        // cvars.
        start_logging({{"log.level", "spam"}});
        take_entries();
    }
};

TEST_F(CvarTest, TextConvertsByType) {
    struct Case {
        int type;
        const char *text;
        int64_t expected;  // for numbers and bools; floats compare expected_f
        double expected_f;
    };
    // The expected rules are: a bool is true for "true" in any letter case or for any non-zero
    // integer; anything else is false, including "yes" and the empty string. Numbers are read from
    // their leading digits, so trailing text is ignored and a text without a number gives zero.
    const Case cases[] = {
        {CVAR_TYPE_BOOL, "true", 1, 0},
        {CVAR_TYPE_BOOL, "TRUE", 1, 0},
        {CVAR_TYPE_BOOL, "tRuE", 1, 0},
        {CVAR_TYPE_BOOL, "1", 1, 0},
        {CVAR_TYPE_BOOL, "-3", 1, 0},
        {CVAR_TYPE_BOOL, "4294967296", 1, 0},  // non-zero although its low 32 bits are zero
        {CVAR_TYPE_BOOL, "0", 0, 0},
        {CVAR_TYPE_BOOL, "yes", 0, 0},
        {CVAR_TYPE_BOOL, "false", 0, 0},
        {CVAR_TYPE_BOOL, "", 0, 0},
        {CVAR_TYPE_INT, "42abc", 42, 0},
        {CVAR_TYPE_INT, "abc", 0, 0},
        {CVAR_TYPE_INT, "  -17", -17, 0},
        {CVAR_TYPE_UINT, "4000000000", 4000000000LL, 0},
        {CVAR_TYPE_UINT, "12px", 12, 0},
        {CVAR_TYPE_UINT, "abc", 0, 0},
        {CVAR_TYPE_FLOAT, "2.5", 0, 2.5},
        {CVAR_TYPE_FLOAT, "1e3x", 0, 1000.0},
        {CVAR_TYPE_FLOAT, "-0.25", 0, -0.25},
        {CVAR_TYPE_FLOAT, "abc", 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " text '" + c.text + "'");
        // A non-zero start value shows that a zero result was really stored.
        ASSERT_EQ(cvar_register("v", c.type, "help", nullptr, "7"), 1);
        ASSERT_EQ(cvar_set("v", c.text), 1);
        // Fetched before the typed check so the null test below can run after it. A registration
        // with a null storage pointer must still have a slot.
        void *value = cvar_get("v", nullptr, nullptr);
        switch (c.type) {
            case CVAR_TYPE_BOOL:
                EXPECT_EQ(*cvar_get_bool("v"), c.expected);
                break;
            case CVAR_TYPE_INT:
                EXPECT_EQ(*cvar_get_int("v"), c.expected);
                break;
            case CVAR_TYPE_UINT:
                // expected holds 4000000000 as an int64_t. The cast to uint32_t keeps that value
                // because it is below 2^32.
                EXPECT_EQ(*cvar_get_uint("v"), static_cast<uint32_t>(c.expected));
                break;
            case CVAR_TYPE_FLOAT:
                EXPECT_FLOAT_EQ(*cvar_get_float("v"), static_cast<float>(c.expected_f));
                break;
        }
        EXPECT_NE(value, nullptr);
        // Removes "v" so the next case registers it fresh with its own type, instead of adding a
        // second record with the same name.
        cvar_quit();
    }
}

TEST_F(CvarTest, StringValuesAreCopiedAndReplaced) {
    char *storage = nullptr;
    ASSERT_EQ(cvar_register_string("s", "help", &storage, "first"), 1);
    ASSERT_NE(storage, nullptr);
    EXPECT_STREQ(storage, "first");
    // The string lookup returns the address of the caller's variable, not a copy of the text.
    EXPECT_EQ(cvar_get_string("s"), &storage);

    std::string text = "second value";
    ASSERT_EQ(cvar_set("s", text.c_str()), 1);
    text[0] = 'X';  // the registry keeps its own copy
    EXPECT_STREQ(storage, "second value");
    ASSERT_EQ(cvar_set("s", ""), 1);
    EXPECT_STREQ(storage, "");

    // The registry owns the text: cvar_quit frees it and clears the variable.
    cvar_quit();
    EXPECT_EQ(storage, nullptr);
}

TEST_F(CvarTest, TypedRegistrationUsesStorageAndType) {
    int32_t i = 0;
    uint32_t u = 0;
    float f = 0;
    int32_t b = 0;
    ASSERT_EQ(cvar_register_int("t.int", "an int", &i, -5), 1);
    ASSERT_EQ(cvar_register_uint("t.uint", "a uint", &u, 4000000000u), 1);
    ASSERT_EQ(cvar_register_float("t.float", "a float", &f, 1.5f), 1);
    // A bool stores any non-zero default as 1, so 7 reads back as 1.
    ASSERT_EQ(cvar_register_bool("t.bool", "a bool", &b, 7), 1);
    // A null storage pointer makes the registry keep the value in a slot of its own, which
    // cvar_get_int reaches by name.
    ASSERT_EQ(cvar_register_int("t.slot", "own slot", nullptr, 9), 1);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_EQ(b, 1);

    int type = -1;
    const char *help = nullptr;
    // cvar_get returns the storage address it was given and fills in the type and help outputs.
    EXPECT_EQ(cvar_get("t.float", &type, &help), &f);
    EXPECT_EQ(type, CVAR_TYPE_FLOAT);
    EXPECT_STREQ(help, "a float");
    ASSERT_NE(cvar_get_int("t.slot"), nullptr);
    EXPECT_EQ(*cvar_get_int("t.slot"), 9);

    // Typed lookups answer only for their own type.
    EXPECT_EQ(cvar_get_int("t.uint"), nullptr);
    EXPECT_EQ(cvar_get_bool("t.int"), nullptr);
    EXPECT_EQ(cvar_get_string("t.float"), nullptr);
    EXPECT_EQ(cvar_get_float("missing"), nullptr);
    EXPECT_EQ(cvar_get_uint(nullptr), nullptr);

    type = -1;
    help = "stale";
    // On a miss, both outputs are reset to 0 and null rather than left alone. The -1 and "stale"
    // values set just before prove this.
    EXPECT_EQ(cvar_get("missing", &type, &help), nullptr);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(help, nullptr);
}

TEST_F(CvarTest, BadRegistrationsFail) {
    EXPECT_EQ(cvar_register(nullptr, CVAR_TYPE_INT, "help", nullptr, "1"), 0);
    EXPECT_EQ(cvar_register("x", CVAR_TYPE_INT, "help", nullptr, nullptr), 0);
    // Clearing first means the non-empty error below must come from the rejected registration.
    SDL_ClearError();
    // A type value outside the CVAR_TYPE constants fails, sets an SDL error and creates no record,
    // as the lookup after it shows.
    EXPECT_EQ(cvar_register("x", 9, "help", nullptr, "1"), 0);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(cvar_get("x", nullptr, nullptr), nullptr);
    EXPECT_EQ(cvar_set(nullptr, "1"), 0);
    EXPECT_EQ(cvar_set("x", nullptr), 0);
}

TEST_F(CvarLogTest, PendingValueAppliesAtRegistration) {
    // Setting an unknown name returns 1 and stores the text as pending. A second set replaces the
    // first, so only "second" is applied at registration.
    ASSERT_EQ(cvar_set("later", "first"), 1);
    ASSERT_EQ(cvar_set("later", "second"), 1);
    EXPECT_THAT(take_messages(), ElementsAre("Marked unregistered cvar 'later' (value 'first') as pending.",
                                             "Marked unregistered cvar 'later' (value 'second') as pending."));

    ASSERT_EQ(cvar_register_string("later", "help", nullptr, "default"), 1);
    EXPECT_EQ(string_value("later"), "second");
    EXPECT_THAT(take_messages(),
                ElementsAre("Registered cvar \"later\" (\"help\") [pending value: \"second\"]"));

    // The pending value was used up and only one was kept: a second
    // registration starts from its default.
    int32_t again = 0;
    // The same name is registered again, now as an int. Getting its default 5 shows that the first
    // registration used up the pending value.
    ASSERT_EQ(cvar_register_int("later", "help", &again, 5), 1);
    EXPECT_EQ(again, 5);
    EXPECT_THAT(take_messages(), ElementsAre("Registered cvar \"later\" (\"help\") [default value: \"5\"]"));
}

TEST_F(CvarLogTest, SettingARegisteredCvarIsLogged) {
    ASSERT_EQ(cvar_register("n", CVAR_TYPE_INT, "help", nullptr, "1"), 1);
    // Drops the registration line, so only the message from the set is checked.
    take_entries();
    ASSERT_EQ(cvar_set("n", "3"), 1);
    EXPECT_THAT(take_messages(), ElementsAre("Setting cvar 'n' to '3'."));
}

TEST_F(CvarTest, PendingValuesAreFreedByQuit) {
    // cvar_quit discards pending values as well as records, so the registration that follows falls
    // back to its default.
    ASSERT_EQ(cvar_set("p", "pending"), 1);
    cvar_quit();
    ASSERT_EQ(cvar_register_string("p", "help", nullptr, "default"), 1);
    EXPECT_EQ(string_value("p"), "default");
}

TEST_F(CvarTest, OutOfMemoryLeavesNothingHalfDone) {
    // Registration allocates the record, the name, the help and the string
    // value; whichever fails, nothing is registered and the pending value stays.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        // The pending value is set again in every round, because the successful registration at
        // the end of the round consumes it.
        ASSERT_EQ(cvar_set("oom", "pending"), 1);
        char *value = nullptr;
        {
            AllocFailure fail({failing});
            EXPECT_EQ(cvar_register_string("oom", "help", &value, "default"), 0);
            EXPECT_THAT(SDL_GetError(), HasSubstr("memory"));
        }
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(cvar_get("oom", nullptr, nullptr), nullptr);
        ASSERT_EQ(cvar_register_string("oom", "help", &value, "default"), 1);
        // The pending value survived the failed attempt and is applied by the retry.
        EXPECT_STREQ(value, "pending");
        cvar_quit();
    }
}

TEST_F(CvarLogTest, LockedCvarRefusesEverySet) {
    int32_t value = 0;
    ASSERT_EQ(cvar_register_int("l", "help", &value, 1), 1);
    EXPECT_EQ(cvar_islocked("l"), 0);
    ASSERT_EQ(cvar_lock("l"), 1);
    EXPECT_EQ(cvar_islocked("l"), 1);
    take_entries();

    // A locked cvar refuses the set and returns 0. Its storage keeps 1, and the refusal is logged
    // as an Engine error.
    EXPECT_EQ(cvar_set("l", "2"), 0);
    EXPECT_EQ(value, 1);
    const auto entries = take_entries();
    // The list is checked for emptiness before back(), which must not be called on an empty
    // vector.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, LOG_LEVEL_ERROR);
    EXPECT_EQ(entries.back().subsystem, "Engine");
    EXPECT_EQ(entries.back().message, "Refusing to set locked cvar 'l' to '2'");

    ASSERT_EQ(cvar_unlock("l"), 1);
    EXPECT_EQ(cvar_set("l", "3"), 1);
    EXPECT_EQ(value, 3);

    // For an unknown name, lock and unlock return 0 and islocked reports 0, not an error.
    EXPECT_EQ(cvar_lock("unknown"), 0);
    EXPECT_EQ(cvar_unlock("unknown"), 0);
    EXPECT_EQ(cvar_islocked("unknown"), 0);
}

TEST_F(CvarTest, NewestRegistrationWins) {
    int32_t older = 0;
    int32_t newer = 0;
    ASSERT_EQ(cvar_register_int("dup", "old", &older, 1), 1);
    // The second registration shadows the first. Lookups, sets and locks all act on the newest
    // record, while the older variable stays at 1.
    ASSERT_EQ(cvar_register_int("dup", "new", &newer, 2), 1);
    const char *help = nullptr;
    EXPECT_EQ(cvar_get("dup", nullptr, &help), &newer);
    EXPECT_STREQ(help, "new");

    ASSERT_EQ(cvar_set("dup", "5"), 1);
    EXPECT_EQ(newer, 5);
    EXPECT_EQ(older, 1);

    ASSERT_EQ(cvar_lock("dup"), 1);
    EXPECT_EQ(cvar_set("dup", "6"), 0);
    EXPECT_EQ(newer, 5);
}

TEST_F(CvarTest, RegisterCallbackReportsExistingThenNewCvars) {
    using Call = std::tuple<std::string, std::string, int>;
    std::vector<Call> calls;
    // The lambda captures nothing, so it converts to a plain function pointer. The vector reaches
    // it through the context argument.
    auto callback = [](void *context, const char *name, const char *help, int type) {
        static_cast<std::vector<Call> *>(context)->emplace_back(name, help, type);
    };
    ASSERT_EQ(cvar_register("a", CVAR_TYPE_INT, "help a", nullptr, "1"), 1);
    ASSERT_EQ(cvar_register("b", CVAR_TYPE_STRING, "help b", nullptr, "x"), 1);
    ASSERT_EQ(cvar_register("c", CVAR_TYPE_BOOL, "help c", nullptr, "true"), 1);

    // Installing the callback replays the cvars already registered, newest first (c, b, a). It
    // then reports each new registration as it happens.
    cvar_set_register_callback(callback, &calls);
    EXPECT_THAT(calls, ElementsAre(Call{"c", "help c", CVAR_TYPE_BOOL}, Call{"b", "help b", CVAR_TYPE_STRING},
                                   Call{"a", "help a", CVAR_TYPE_INT}));

    calls.clear();
    ASSERT_EQ(cvar_register("d", CVAR_TYPE_FLOAT, "help d", nullptr, "1.0"), 1);
    // A registration that fails is never passed to the callback.
    EXPECT_EQ(cvar_register("e", 42, "bad type", nullptr, "1"), 0);
    EXPECT_THAT(calls, ElementsAre(Call{"d", "help d", CVAR_TYPE_FLOAT}));

    calls.clear();
    // A null callback turns reporting off, even when a context is passed.
    cvar_set_register_callback(nullptr, &calls);
    ASSERT_EQ(cvar_register("f", CVAR_TYPE_INT, "help f", nullptr, "1"), 1);
    EXPECT_THAT(calls, IsEmpty());

    // cvar_quit forgets the callback too.
    cvar_set_register_callback(callback, &calls);
    // Installing the callback again replays a through f, so the list is cleared after the replay.
    calls.clear();
    cvar_quit();
    ASSERT_EQ(cvar_register("g", CVAR_TYPE_INT, "help g", nullptr, "1"), 1);
    EXPECT_THAT(calls, IsEmpty());
}

class CvarFileTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // Mounting the game folder lets load_cvars_from_file read cvars.txt through PhysicsFS.
        mount_game_dir();
        // Logging is initialised but not readied, so the loader's messages collect on the pending
        // list for the test to read.
        ASSERT_EQ(log_init(), 1);
        take_entries();
    }
};

TEST_F(CvarFileTest, AppliesValidLinesAndReportsInvalidOnes) {
    // The expected parsing is: blanks around the name and value are trimmed, and a line is a
    // comment if # or ; is its first non-blank character. Blank lines are skipped, and only the
    // first = splits a line. A line with no = or with an empty name is warned about by its line
    // number.
    game_.write("cvars.txt",
                "  alpha   =  one two  \n"     // 1
                "# comment = x\n"              // 2
                "   ; also = y\n"              // 3
                "\n"                           // 4
                "   \t \n"                     // 5
                "justaname\n"                  // 6
                "  = novalue\n"                // 7
                "eq = a=b = c\r\n"             // 8
                "cr = v\r"                     // 9 (lone carriage return)
                "empty =\n"                    // 10
                "beta=#not a comment ;\n"      // 11
                "alpha = two three");          // 12, no line end
    ASSERT_EQ(cvar_register_string("beta", "help", nullptr, "unset"), 1);
    take_entries();

    load_cvars_from_file("cvars.txt");

    const auto entries = take_entries();
    std::vector<std::string> warnings;
    for (const auto &e : entries) {
        if (e.level == LOG_LEVEL_WARN) {
            warnings.push_back(e.message);
        }
    }
    EXPECT_THAT(warnings, ElementsAre("cvars.txt: invalid data on line 6, ignored",
                                      "cvars.txt: invalid data on line 7, ignored"));
    const auto messages = messages_of(entries);
    EXPECT_EQ(messages.front(), "Loading cvars from file 'cvars.txt' ...");
    EXPECT_EQ(messages.back(), "File 'cvars.txt' complete");
    EXPECT_THAT(messages, Contains("File 'cvars.txt' line 8 setting cvar 'eq' to 'a=b = c'"));

    EXPECT_EQ(string_value("beta"), "#not a comment ;");
    // Names nobody registered yet wait as pending values; the later line wins.
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"alpha", "two three"}, {"eq", "a=b = c"}, {"cr", "v"}, {"empty", ""}};
    for (const auto &[name, value] : expected) {
        ASSERT_EQ(cvar_register_string(name, "help", nullptr, "default"), 1);
        EXPECT_EQ(string_value(name), value) << name;
    }
    EXPECT_EQ(cvar_get("comment", nullptr, nullptr), nullptr);
}

TEST_F(CvarFileTest, LockedMetadataCvarIsRefusedAndFileGoesOn) {
    // The metadata cvars come back locked after registration. Both lines in the file are therefore
    // refused, and the default game id stays in place.
    ASSERT_EQ(register_metadata_cvars(), 1);
    game_.write("metadata/cvars.txt",
                "game_metadata.gameid = hijacked\n"
                "game_metadata.hd = true\n"
                "after = applied\n");
    take_entries();

    load_cvars_from_file("metadata/cvars.txt");

    EXPECT_STREQ(cvar_game_metadata_gameid, "hello-SDL");
    EXPECT_EQ(cvar_game_metadata_hd, 0);
    std::vector<std::string> errors;
    for (const auto &e : take_entries()) {
        if (e.level == LOG_LEVEL_ERROR) {
            errors.push_back(e.message);
        }
    }
    // Each refused line logs one error and loading continues. That is why "after" on the next line
    // still becomes a pending value.
    EXPECT_THAT(errors, ElementsAre("Refusing to set locked cvar 'game_metadata.gameid' to 'hijacked'",
                                    "Refusing to set locked cvar 'game_metadata.hd' to 'true'"));
    ASSERT_EQ(cvar_register_string("after", "help", nullptr, "default"), 1);
    EXPECT_EQ(string_value("after"), "applied");
}

TEST_F(CvarFileTest, MissingFileIsSilent) {
    // A missing file produces no entries at all, not even the "Loading" line.
    load_cvars_from_file("no_such_file.txt");
    EXPECT_THAT(take_entries(), IsEmpty());
}

}  // namespace
}  // namespace mlk_test

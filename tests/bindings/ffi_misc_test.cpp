// FFI::Misc: cvars, log, window title, clipboard and the small answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "bindings/ffi.h"
#include "config/cvar.h"
#include "config/log.h"
#include "net/http.h"
#include "stream/threadstream.h"
#include "tests/bindings/bindings_fixture.h"
#include "tests/support/support.h"
#include "util/janitor.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace mlk_test {
namespace {

// One log record copied into owned strings, so it stays readable after the log's own list has been
// freed.
struct Entry {
    std::string subsystem;
    uint32_t level;
    std::string message;
};

// Walks the linked list that log_get_entries returns, copies each record, then frees the list; the
// tests rely on each call returning only the records logged since the previous call.
std::vector<Entry> take_entries() {
    std::vector<Entry> out;
    LogEntry *entries = log_get_entries();
    for (LogEntry *e = entries; e; e = e->next) {
        out.push_back({e->subsystem, e->level, e->message});
    }
    log_free_entries(entries);
    return out;
}

// Starts cvars and the log before the interpreter and stops them after it, so every binding call
// in a test has both available.
class FfiMiscTest : public RubyTest {
protected:
    void SetUp() override {
        cvar_init();
        log_init();
        RubyTest::SetUp();
        run("$m = FFI::Misc.new");
        // Drops whatever setup logged, so each test counts only its own records.
        take_entries();
    }
    void TearDown() override {
        RubyTest::TearDown();
        // Discards records a test left unread before the log is shut down.
        log_free_entries(log_get_entries());
        log_quit();
        cvar_quit();
    }
};

TEST_F(FfiMiscTest, CvarsRegisterAndReadBackByType) {
    struct Case {
        const char *type;
        const char *default_text;
        const char *value;  // inspect text of cvar_get
        int code;
    };
    // The uint default 4000000000 lies above the int range, so reading it back shows it was not
    // narrowed; the value column is the inspect text of cvar_get, so the string case carries
    // quotes.
    const Case cases[] = {
        {"string", "abc", "\"abc\"", CVAR_TYPE_STRING},
        {"int", "-5", "-5", CVAR_TYPE_INT},
        {"uint", "4000000000", "4000000000", CVAR_TYPE_UINT},
        {"float", "2.5", "2.5", CVAR_TYPE_FLOAT},
        {"bool", "true", "true", CVAR_TYPE_BOOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string name = std::string("test.") + c.type;
        EXPECT_EQ(run("$m.cvar_register('" + name + "', 'help', '" + c.type + "', '" + c.default_text + "')"),
                  "true");
        int type = 0;
        // The C side reports the type through its out parameter, which confirms the registration
        // came from the binding and not only from Ruby.
        EXPECT_NE(cvar_get(name.c_str(), &type, nullptr), nullptr);
        EXPECT_EQ(type, c.code);
        EXPECT_EQ(run("$m.cvar_get('" + name + "')"), c.value);
    }
    // cvar_set takes text and cvar_get returns the typed value, so '12' comes back as the Integer
    // 12.
    EXPECT_EQ(run("[$m.cvar_set('test.int', '12'), $m.cvar_get('test.int')]"), "[true, 12]");
    EXPECT_EQ(run("[$m.cvar_set('test.bool', 'false'), $m.cvar_get('test.bool')]"), "[true, false]");
    // An empty default still registers and reads back as an empty String, not nil.
    EXPECT_EQ(run("$m.cvar_register('test.empty', 'help', 'string', ''); $m.cvar_get('test.empty')"), "\"\"");
    EXPECT_EQ(run("$m.cvar_get('test.unknown')"), "nil");
}

TEST_F(FfiMiscTest, UnknownCvarTypeIsRefusedAndLogged) {
    // An unknown type answers false, registers nothing and logs exactly one error naming the
    // accepted types.
    EXPECT_EQ(run("$m.cvar_register('test.odd', 'help', 'double', '1')"), "false");
    EXPECT_EQ(run("$m.cvar_get('test.odd')"), "nil");
    const std::vector<Entry> entries = take_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, static_cast<uint32_t>(LOG_LEVEL_ERROR));
    EXPECT_EQ(entries[0].message,
              "Can't register cvar 'test.odd' with unknown type 'double' (try 'string', 'int', 'uint', 'float', or "
              "'bool').");
}

TEST_F(FfiMiscTest, LockedCvars) {
    run("$m.cvar_register('test.locked', 'help', 'int', '1')");
    EXPECT_EQ(run("[$m.cvar_islocked('test.locked'), $m.cvar_islocked('test.nothing')]"), "[false, false]");
    // The lock is applied from the C side; afterwards cvar_set answers false and the value stays
    // 1.
    ASSERT_EQ(cvar_lock("test.locked"), 1);
    EXPECT_EQ(run("[$m.cvar_islocked('test.locked'), $m.cvar_set('test.locked', '2'), $m.cvar_get('test.locked')]"),
              "[true, false, 1]");
}

TEST_F(FfiMiscTest, LogWritesOneRecord) {
    struct Case {
        const char *source;
        const char *subsystem;
        uint32_t level;
        const char *message;
    };
    // A nil subsystem becomes "Game" and a nil message becomes empty; levels 2, 3 and 4 map to
    // info, warn and error, and a level too large for the known ones maps to unfiltered.
    const Case cases[] = {
        {"$m.log(nil, 2, 'from the game')", "Game", LOG_LEVEL_INFO, "from the game"},
        {"$m.log('Audio', 4, 'bad')", "Audio", LOG_LEVEL_ERROR, "bad"},
        {"$m.log('Game', 3, nil)", "Game", LOG_LEVEL_WARN, ""},
        {"$m.log('Game', 99999999999, 'loud')", "Game", LOG_LEVEL_UNFILTERED, "loud"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(run(c.source), "nil");
        const std::vector<Entry> entries = take_entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].subsystem, c.subsystem);
        EXPECT_EQ(entries[0].level, c.level);
        EXPECT_EQ(entries[0].message, c.message);
    }
    // A level that is not an Integer raises; no record is expected in this case.
    EXPECT_EQ(run("$m.log(nil, 'x', 'y')"), "raised TypeError: String cannot be converted to Integer");
}

TEST_F(FfiMiscTest, SmallAnswers) {
    // getclipboard answers from a cache that ffi_clipboard_cache_set fills, and setting nullptr
    // returns it to the empty String.
    EXPECT_EQ(run("$m.device_size"), "[]");
    EXPECT_EQ(run("$m.getclipboard"), "\"\"");
    ffi_clipboard_cache_set("copied text");
    EXPECT_EQ(run("$m.getclipboard"), "\"copied text\"");
    ffi_clipboard_cache_set(nullptr);
    EXPECT_EQ(run("$m.getclipboard"), "\"\"");
    // The machine's own address, never the loopback.
    EXPECT_EQ(run("a = $m.get_local_ip_address; a.nil? || (a.is_a?(String) && !a.start_with?('127.') && a != '::1')"),
              "true");
}

TEST_F(FfiMiscTest, WindowTitleChangesOnTheMainThread) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");  // whoever runs the test, no display is needed
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("before", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The title change is queued as main-thread work, which runs only when janitor_tick is called.
    ASSERT_EQ(janitor_init_for(1), 1);
    RenderContext rc{};
    rc.window = window;
    // Handing ffi_init a render context whose window is set gives set_window_title a window to
    // change.
    ASSERT_EQ(ffi_init(&ctx_, &rc), 1);

    EXPECT_EQ(run("$m.set_window_title('after')"), "nil");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "before");  // waits for the main thread's turn
    janitor_tick();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "after");

    // A title queued after the render context went away (shutdown) is dropped.
    EXPECT_EQ(run("$m.set_window_title('late')"), "nil");
    // The context is forgotten while 'late' is still queued, so the tick that runs it finds no
    // window and the title stays 'after'.
    ffi_forget_render_context();
    janitor_tick();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "after");

    // The janitor is stopped before the window is destroyed, so no queued work can reach a
    // destroyed window.
    janitor_quit();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(FfiMiscTest, ClipboardIsReadOnTheMainThread) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(janitor_init_for(1), 1);
    // Emptying the cache first means the later answer can only come from the platform's clipboard.
    ffi_clipboard_cache_set(nullptr);

    // A change the platform reports is read on the main thread's next turn.
    ASSERT_EQ(SDL_SetClipboardText("copied elsewhere"), 0) << SDL_GetError();
    SDL_Event update{};
    update.type = SDL_CLIPBOARDUPDATE;
    ASSERT_EQ(SDL_PushEvent(&update), 1) << SDL_GetError();
    // Flushing right after the push leaves nothing in SDL's queue, so the test does not depend on
    // anyone polling events; the read itself waits for the next tick.
    SDL_FlushEvent(SDL_CLIPBOARDUPDATE);
    janitor_tick();
    EXPECT_EQ(run("$m.getclipboard"), "\"copied elsewhere\"");
    // Runs any main-thread work the getclipboard call above queued, so the next section starts
    // with an empty queue.
    janitor_tick();

    // Asking answers from the main thread's copy and has the main thread read it anew.
    ffi_clipboard_cache_set("stale");
    // The answer is the cached text; only the tick that follows reads the platform clipboard anew,
    // which the next call then sees.
    EXPECT_EQ(run("$m.getclipboard"), "\"stale\"");
    janitor_tick();
    EXPECT_EQ(run("$m.getclipboard"), "\"copied elsewhere\"");
    janitor_tick();

    janitor_quit();
    // Leaves the cache empty for any test that runs after this one.
    ffi_clipboard_cache_set(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The HTTP doors check every text before anything starts; a started request
// answers its progress Hash with the six keys, and an answer through a handle
// that is not an FFI::CPtr does nothing.
TEST_F(FfiMiscTest, HttpDoorsCheckTheirArgumentsFirst) {
    // Requests need the thread stream running; http_quit below stops requests before the stream is
    // shut down.
    ASSERT_EQ(threadstream_init(), 1);
    struct Case {
        const char *source;
        const char *expected;
    };
    // Port 1 on the loopback gets no reply, so only the immediate answers are checked: the
    // progress Hash's keys, form values that are not Strings, a header holding a NUL byte, an
    // upload from a missing file, and responses through handles that lead nowhere.
    const Case cases[] = {
        {"$m.http_get(Object.new, 'http://127.0.0.1:1/', nil).keys",
         "[:complete, :http_response_code, :request_written, :request_total, :response_read, :response_total]"},
        {"$m.http_post(Object.new, 'http://127.0.0.1:1/', ['A: b'], ['k', 'v'])[:complete]", "false"},
        {"$m.http_post(Object.new, 'http://127.0.0.1:1/', ['A: b'], ['k', 1])",
         "raised TypeError: wrong argument type Fixnum (expected String)"},
        {"$m.http_get(Object.new, 'http://127.0.0.1:1/', [\"A: \\0b\"])",
         "raised ArgumentError: string contains null byte"},
        {"$m.http_put(Object.new, 'http://127.0.0.1:1/', nil, 'no/such/file')", "nil"},
        {"$m.http_respond(1, 200, nil, nil)", "nil"},
        {"$m.http_respond(FFI::CPtr.new, 200, 'x', ['A: b'])", "nil"},
        {"$m.close_raw_joystick('x')", "raised TypeError: String cannot be converted to Integer"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
    http_quit();
    threadstream_quit();
}

// The controller methods hand their arguments to the host's services (which
// the host's own tests cover) and report a refused mapping in the log.
struct HostCalls {
    // Global because the service callbacks below are lambdas without captures, converted to plain
    // function pointers, and can reach no other state.
    std::vector<std::string> calls;
} host_calls;

TEST_F(FfiMiscTest, ControllerMethodsGoToTheHostsServices) {
    host_calls.calls.clear();
    // Static because only a pointer to the table is handed over, so the table must outlive the
    // calls; the entries are close, convert and mapping, in that order.
    static const FfiHostServices services = {
        [](SDL_JoystickID id) {
            host_calls.calls.push_back("close " + std::to_string(id));
            return 0;
        },
        [](SDL_JoystickID id) {
            host_calls.calls.push_back("convert " + std::to_string(id));
            return 0;
        },
        [](const char *base_dir, const char *mapping) {
            host_calls.calls.push_back(std::string("map ") + base_dir + " " + mapping);
            // Refusing exactly the text 'no mapping' lets the test check that a refused mapping is
            // logged.
            return std::string(mapping) == "no mapping" ? 0 : 1;
        },
    };
    ffi_set_host_services(&services);
    // The mapping service receives this base directory; it is reset at the end so no later test
    // keeps a pointer to the literal.
    ctx_.base_dir = const_cast<char *>("/the/base");
    EXPECT_EQ(run("$m.add_controller_config('0300,Door Pad,a:b0,')"), "nil");
    EXPECT_EQ(run("$m.add_controller_config('no mapping')"), "nil");
    EXPECT_EQ(run("$m.close_raw_joystick(4242)"), "nil");
    EXPECT_EQ(run("$m.convert_rawjoystick_to_controller(7)"), "nil");
    EXPECT_THAT(host_calls.calls, ::testing::ElementsAre("map /the/base 0300,Door Pad,a:b0,", "map /the/base no mapping",
                                                         "close 4242", "convert 7"));
    bool logged = false;
    // Only the presence of the refusal message is checked, not the record count or level.
    for (const Entry &e : take_entries()) {
        logged = logged || e.message.find("Couldn't add the controller mapping 'no mapping'") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // Without a host (a tool that boots only the bindings) the methods do nothing.
    ffi_set_host_services(nullptr);
    host_calls.calls.clear();
    EXPECT_EQ(run("$m.close_raw_joystick(1); $m.convert_rawjoystick_to_controller(1); $m.add_controller_config('x')"), "nil");
    EXPECT_TRUE(host_calls.calls.empty());
    ctx_.base_dir = nullptr;
}

}  // namespace
}  // namespace mlk_test

// The runtime's HTTP services: client requests through $vex.http_* against a
// fixture server (the progress Hash, cancelling, refused starts) and the
// development API's routing of requests handed to the runtime, with the
// answers caught where they would leave for the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/http.h"
#include "stream/threadstream.h"
#include "tests/lark/runtime_harness.h"
#include "tests/support/http_fixture.h"

namespace {

// HttpServices fixture: a FixtureServer lives for each test, Ruby drives the client through
// $vex.http_*, and TearDown shuts the HTTP client down before the harness tears down its runtime.
class HttpServices : public mlk_test::RuntimeHarness {
protected:
    void TearDown() override {
        http_quit();
        RuntimeHarness::TearDown();
    }

    // Ticks the client until the Ruby expression is true (or the time runs out).
    bool tick_until(const std::string &condition, int timeout_ms = 10000) {
        // The deadline comes from steady_clock, so changes to the wall clock cannot stretch or cut
        // the wait. Each pass ticks the client before reading the condition, so progress reaches
        // the Ruby Hash first. It returns false on timeout so callers can ASSERT on it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            http_tick();
            if (ruby(condition) == "true") {
                return true;
            }
            SDL_Delay(2);
        }
        return false;
    }

    // Replaces the way out to the server: answers land in $answers.
    void catch_answers() {
        // Redefines http_respond on $vex alone. It still removes the request from
        // @pending_http_requests, so pending counts stay meaningful. It skips a nil handle and
        // records uri, code, body text and headers in $answers instead of sending them.
        ruby("$answers = []\n"
             "def $vex.http_respond request, handle, code, body, headers\n"
             "  @pending_http_requests.delete request\n"
             "  return nil unless handle\n"
             "  $answers << [request.uri, code, body.to_s, headers]\n"
             "  nil\n"
             "end");
    }

    // Builds a Ruby call by joining strings inside single quotes, so an address, method or uri
    // holding a quote would break it. The body is empty, and the :handle argument makes every
    // answer reach $answers.
    void arrive(const std::string &address, const std::string &method, const std::string &uri,
                const std::string &headers_ruby = "{ 'Host' => 'localhost' }") {
        ruby("$vex.new_http_request '" + address + "', '" + method + "', '" + uri + "', " + headers_ruby +
             ", '', :handle");
    }

    // Serves the /hello, /echo and /slow routes that server_.url() addresses.
    mlk_test::FixtureServer server_;
};

TEST_F(HttpServices, GetFillsTheProgressHash) {
    start_game();
    ruby("$h = $vex.http_get '" + server_.url("/hello") + "'");
    // Both flags read false right after the call: the request only advances through http_tick, so
    // completion is seen in tick_until.
    EXPECT_EQ(ruby("$h[:complete]"), "false");
    EXPECT_EQ(ruby("$h[:cancel]"), "false");
    ASSERT_TRUE(tick_until("$h[:complete]"));
    EXPECT_EQ(ruby("$h[:http_response_code]"), "200");
    EXPECT_EQ(ruby("$h[:response_read]"), "10");
    EXPECT_EQ(ruby("$h[:response_data]"), "\"0123456789\"");
    // The first header entry is the status line, with an empty value.
    EXPECT_EQ(ruby("$h[:response_headers].to_a[0..2]"),
              "[[\"HTTP/1.1 200 OK\", \"\"], [\"X-One\", \"1\"], [\"X-Two\", \"2\"]]");
}

TEST_F(HttpServices, FormPostSendsItsFieldsAsMultipart) {
    start_game();
    ruby("$h = $vex.http_post '" + server_.url("/echo") + "', { name: 'Ada', score: 42 }, ['X-Game: 1']");
    ASSERT_TRUE(tick_until("$h[:complete]"));
    const std::string echo = ruby("$h[:response_data]");
    EXPECT_NE(echo.find("multipart/form-data; boundary="), std::string::npos) << echo;
    EXPECT_NE(echo.find("X-Game: 1"), std::string::npos);
    // ruby() returns the inspected string, so quotes show as \" and CRLF shows as the four
    // characters \r\n.
    EXPECT_NE(echo.find("name=\\\"score\\\"\\r\\n\\r\\n42"), std::string::npos) << echo;
}

TEST_F(HttpServices, CancelAbortsAtTheNextCallbackAndStillCompletes) {
    start_game();
    ruby("$h = $vex.http_get '" + server_.url("/slow") + "'");
    // Waiting for 5 bytes of the slow body makes the cancel land mid-transfer. The Hash still
    // completes, with code -1, and no transfer stays active.
    ASSERT_TRUE(tick_until("$h[:response_data].size >= 5"));
    ruby("$h[:cancel] = true");
    ASSERT_TRUE(tick_until("$h[:complete]"));
    EXPECT_EQ(ruby("$h[:http_response_code]"), "-1");
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpServices, RequestsThatCannotStartAnswerNil) {
    start_game();
    // A missing upload file gives nil and one log line, and a header Array holding a non-String
    // raises TypeError; neither leaves an active transfer.
    EXPECT_EQ(ruby("$vex.http_put '" + server_.url("/echo") + "', 'no/such/file.bin'"), "nil");
    EXPECT_EQ(count_log("Failed to open 'no/such/file.bin' for read"), 1);
    EXPECT_EQ(ruby("begin; $vex.http_get '" + server_.url("/hello") + "', [1]; rescue TypeError => e; e.class; end"),
              "TypeError");
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpServices, ApiRoutesWhatTheGameLeftAndNothingTwice) {
    start_game();
    ruby("$on_tick = ->(args) { args.inputs.http_requests.each { |r| r.respond 200, 'from the game' if r.uri == '/mine' } }");
    catch_answers();
    arrive("127.0.0.1", "GET", "/mine");
    arrive("127.0.0.1", "GET", "/lark");
    arrive("127.0.0.1", "GET", "/docs.html?x=1");
    arrive("127.0.0.1", "GET", "/nothing");
    frames(1);
    // Answers come in the order the requests arrived. The game's own respond comes first, the
    // runtime answers /lark with 200, and any other uri gets 404 with the body "not found: <uri>".
    EXPECT_EQ(ruby("$answers.map { |a| [a[0], a[1]] }"),
              "[[\"/mine\", 200], [\"/lark\", 200], [\"/docs.html?x=1\", 404], [\"/nothing\", 404]]");
    EXPECT_EQ(ruby("$answers[0][2]"), "\"from the game\"");
    EXPECT_EQ(ruby("$answers[3][2]"), "\"not found: /nothing\"");
    EXPECT_EQ(ruby("$vex.pending_http_requests.size"), "0");
    // Two more frames add no answers, so no request is answered twice.
    frames(2);
    EXPECT_EQ(ruby("$answers.size"), "4");
}

// One row of the guard table: the peer address, the headers as a Ruby Hash literal, and the status
// expected from /lark/eval/.
struct GuardCase {
    const char *name;
    const char *address;
    const char *headers;
    int status;
};

TEST_F(HttpServices, ControlRoutesAnswerOnlyLocalBrowsers) {
    start_game();
    catch_answers();
    const GuardCase cases[] = {
        {"loopback by name", "127.0.0.1", "{ 'Host' => 'localhost:9001', 'Content-Type' => 'application/json' }", 200},
        {"loopback by number", "127.0.0.1", "{ 'host' => '127.0.0.1:9001', 'Content-Type' => 'application/json' }", 200},
        {"IPv6 loopback", "::1", "{ 'Host' => '[::1]:9001', 'Content-Type' => 'application/json' }", 200},
        {"rebinding name", "127.0.0.1", "{ 'Host' => 'evil.example:9001', 'Content-Type' => 'application/json' }", 403},
        {"name that starts local", "127.0.0.1", "{ 'Host' => 'localhost.evil.example', 'Content-Type' => 'application/json' }", 403},
        {"no Host", "127.0.0.1", "{ 'Content-Type' => 'application/json' }", 403},
        {"remote peer", "192.168.1.20", "{ 'Host' => 'localhost', 'Content-Type' => 'application/json' }", 403},
    };
    for (const GuardCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so an earlier answer or evaluation cannot pass for this one.
        ruby("$answers.clear; $evaluated = false");
        ruby(std::string("$vex.new_http_request '") + c.address + "', 'POST', '/lark/eval/', " + c.headers +
             ", '{\"code\":\"$evaluated = true; 6*7\"}', :handle");
        frames(1);
        EXPECT_EQ(ruby("$answers[0][1]"), std::to_string(c.status));
        // $evaluated shows the posted code ran only when the answer was 200, not just that the
        // status was refused.
        EXPECT_EQ(ruby("$evaluated"), c.status == 200 ? "true" : "false");
        if (c.status == 200) {
            EXPECT_EQ(ruby("$answers[0][2]"), "\"42\"");
        }
    }
}

TEST_F(HttpServices, CodeUpdateWritesOnlyLoadedFiles) {
    start_game();
    catch_answers();
    ASSERT_EQ(ruby("$vex.reload_history.key? 'app/main.rb'"), "true");
    const std::string json = "{ 'Host' => 'localhost', 'Content-Type' => 'application/json' }";
    // Parent-directory paths, absolute paths and a file the runtime never loaded all get 403, and
    // app/other.rb is not created.
    for (const char *file : {"../escape.rb", "/tmp/escape.rb", "app/..//../escape.rb", "app/other.rb"}) {
        SCOPED_TRACE(file);
        ruby("$answers.clear");
        ruby(std::string("$vex.new_http_request '127.0.0.1', 'POST', '/lark/code/update/?file=") + file + "', " +
             json + ", '{\"code\":\"puts 1\"}', :handle");
        frames(1);
        EXPECT_EQ(ruby("$answers[0][1]"), "403");
    }
    EXPECT_FALSE(game_.exists("app/other.rb"));
    ruby("$answers.clear");
    ruby("$vex.new_http_request '127.0.0.1', 'POST', '/lark/code/update/?file=app/main.rb', " + json +
         ", '{\"code\":\"def tick args; end # <b>\\\\n\"}', :handle");
    frames(1);
    EXPECT_EQ(ruby("$answers[0][1]"), "200");
    EXPECT_EQ(game_.read("app/main.rb"), "def tick args; end # <b>\n");
    EXPECT_NE(ruby("$answers[0][2]").find("# &lt;b&gt;"), std::string::npos);
}

TEST_F(HttpServices, ProductionRoutesNothing) {
    start_game();
    // With @production set, nothing is routed: after three frames there is no answer and the
    // request is still pending.
    ruby("$vex.instance_variable_set :@production, true");
    catch_answers();
    arrive("127.0.0.1", "GET", "/lark");
    frames(3);
    EXPECT_EQ(ruby("$answers.size"), "0");
    EXPECT_EQ(ruby("$vex.pending_http_requests.size"), "1");
}

TEST_F(HttpServices, SuggestionsForRootsAndComments) {
    start_game();
    EXPECT_EQ(ruby("$vex.suggest_autocompletion(index: 12, text: 'args.inputs.').include? 'keyboard'"), "true");
    EXPECT_EQ(ruby("$vex.suggest_autocompletion(index: 12, text: 'args.layout.').empty?"), "false");
    EXPECT_EQ(ruby("$vex.suggest_autocompletion(index: 9, text: '# args.in')"), "[]");
    // The index is the cursor position. After "args.inputs." it offers that object's members,
    // inside a comment it offers nothing, and in plain text it returns the text's identifiers in
    // order.
    EXPECT_EQ(ruby("$vex.suggest_autocompletion(index: 3, text: \"foo\\nbar = baz 12\")"), "[\"foo\", \"bar\", \"baz\"]");
}

TEST_F(HttpServices, RemoteHotloadWritesOnlyRelativeRubyFiles) {
    start_game();
    // Accepts only relative paths ending in .rb. Parent-directory escapes, absolute and
    // drive-letter paths, other extensions and the empty path are all refused.
    EXPECT_EQ(ruby("['app/main.rb', 'app/sub/x.rb', '../x.rb', 'app/../../x.rb', '/etc/x.rb', 'app/x.txt', "
                   "'C:/x.rb', ''].map { |p| VEX::RemoteHotloadClient.writable_path? p }"),
              "[true, true, false, false, false, false, false, false]");
}

}  // namespace

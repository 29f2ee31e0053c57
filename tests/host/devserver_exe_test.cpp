// The development server with the real executable: the API's route table
// end to end over raw sockets, the loopback-only control routes, code
// updates and their refusals, and remote hot loading between two instances.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "net/http.h"
#include "tests/support/http_fixture.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

using Response = mlk_test::RawResponse;

Response exchange(const std::string &ip, uint16_t port, const std::string &request) {
    return mlk_test::raw_exchange(ip, port, request);
}

// Quotes text for a JSON body, escaping only the double quote, the backslash and the newline,
// which covers game_source. Example: a"b becomes "a\"b".
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// The Host header can be set, so the host checks can be exercised.
std::string get(const std::string &uri, const std::string &host = "localhost") {
    return "GET " + uri + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

// With json = false, the Content-Type header is left out. This is the case the control routes must
// refuse to act on.
std::string post(const std::string &uri, const std::string &body, bool json = true,
                 const std::string &host = "localhost") {
    return "POST " + uri + " HTTP/1.0\r\nHost: " + host + "\r\n" +
           (json ? "Content-Type: application/json\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

const char kMetadata[] = "devid=t\ndevtitle=T\ngameid=devserver\ngametitle=Devserver Test\nversion=1\n";

// The version appears in the tick line, printed every 30 ticks, so seeing "tick v2" proves the new
// code is running. The first line mixes a script tag, quotes and an ampersand, to check the
// editor's escaping.
std::string game_source(const std::string &version) {
    return "# <script>alert('x')</script> & more\n"
           "def tick args\n"
           "  args.state.fresh ||= (puts \"game state fresh\"; true)\n"
           "  puts \"tick " + version + "\" if args.state.tick_count % 30 == 0\n"
           "end\n";
}

// Polls until the server answers the request with 200 (the game may still be starting).
Response wait_for_200(const std::string &ip, uint16_t port, const std::string &request, std::chrono::seconds limit) {
    // Keeps the last response, so on time-out the caller sees the final status.
    const auto end = std::chrono::steady_clock::now() + limit;
    Response r;
    while (std::chrono::steady_clock::now() < end) {
        r = exchange(ip, port, request);
        if (r.status == 200) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    return r;
}

TEST(DevServerExe, RouteTableEndToEnd) {
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", kMetadata);
    dir.write("game/app/main.rb", game_source("v1"));
    dir.write("game/docs/docs.html", "<p>the docs</p>\n");
    const uint16_t port = mlk_test::free_loopback_port();
    // listen_all opens the server on non-loopback addresses, so requests from this machine's own
    // network address arrive as a remote peer.
    mlk_test::Process p({install.exe(), "game", "--set", "devserver.port", std::to_string(port), "--set",
                         "devserver.listen_all", "true"},
                        mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(p.wait_for_output("tick v1", 20s)) << p.out() << p.err();
    const std::string lo = "127.0.0.1";

    // Pages and static files.
    for (const char *uri : {"/", "/lark", "/lark/"}) {
        SCOPED_TRACE(uri);
        const Response r = wait_for_200(lo, port, get(uri), 10s);
        ASSERT_EQ(r.status, 200) << p.out();
        EXPECT_NE(r.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
        EXPECT_NE(r.body.find("href=\"/lark/control_panel/\""), std::string::npos);
        EXPECT_NE(r.body.find("href=\"/lark/eval/\""), std::string::npos);
    }
    Response r = exchange(lo, port, get("/docs.html"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(r.body, "<p>the docs</p>\n");
    r = exchange(lo, port, get("/lark/boot/"));
    EXPECT_EQ(r.status, 200);
    // The "0" prefix keeps stoll from throwing on an empty body, which then fails the comparison.
    EXPECT_GT(std::stoll("0" + r.body), 1700000000LL) << r.body;

    // The log.
    r = exchange(lo, port, get("/lark/log/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(r.body.find("Log started"), std::string::npos);

    // Eval: JSON from this machine only.
    r = exchange(lo, port, post("/lark/eval/", "{\"code\":\"1+41\"}"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "42");
    r = exchange(lo, port, post("/lark/eval/", "{\"code\":\"raise 'boom here'\"}"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("boom here"), std::string::npos);
    // Without a JSON Content-Type, eval answers 200 with an empty body and runs nothing.
    r = exchange(lo, port, post("/lark/eval/", "{\"code\":\"1+41\"}", false));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // Host headers that do not name this machine are refused. A name that merely starts with
    // "localhost" and an empty host are refused as well.
    for (const char *host : {"evil.example", "localhost.evil.example", ""}) {
        SCOPED_TRACE(host);
        r = exchange(lo, port, post("/lark/eval/", "{\"code\":\"puts 'ran from afar'\"}", true, host));
        EXPECT_EQ(r.status, 403);
    }
    char address[64];
    // Runs only when a local IPv4 address exists (no ':'). Connecting to it makes the server see a
    // non-loopback peer.
    if (network_get_local_address(address, sizeof address) && strchr(address, ':') == nullptr) {
        SCOPED_TRACE(address);
        r = exchange(address, port, post("/lark/eval/", "{\"code\":\"puts 'ran from afar'\"}", true, address));
        EXPECT_EQ(r.status, 403) << r.body;
        r = exchange(address, port, post("/lark/eval/", "{\"code\":\"puts 'ran from afar'\"}"));
        EXPECT_EQ(r.status, 403) << "a local Host header from a remote peer" << r.body;
        r = exchange(address, port, post("/lark/reset/", "{}", true, address));
        EXPECT_EQ(r.status, 403);
        r = exchange(address, port, get("/lark/changes/", address));
        EXPECT_EQ(r.status, 200) << "the read-only routes of remote hot loading stay open";
    }

    // Control routes act only on JSON and always answer the control panel.
    const size_t fresh_before = count_of(p.out(), "game state fresh");
    // The control panel page (with its reset button) comes back even though nothing is reset. The
    // 500 ms pause gives a wrong reset time to show in the output.
    r = exchange(lo, port, post("/lark/reset/", "{}", false));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"reset\""), std::string::npos);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count_of(p.out(), "game state fresh"), fresh_before) << "reset without JSON";
    r = exchange(lo, port, post("/lark/reset/", "{}"));
    EXPECT_EQ(r.status, 200);
    const auto reset_deadline = std::chrono::steady_clock::now() + 5s;
    // Waits in 100 ms rounds for up to 5 s until the reset's line appears.
    while (count_of(p.out(), "game state fresh") == fresh_before && std::chrono::steady_clock::now() < reset_deadline) {
        p.wait_for_output("\n", 100ms);
    }
    EXPECT_EQ(count_of(p.out(), "game state fresh"), fresh_before + 1) << "reset with JSON";

    // Code: the list, the editor (escaped), updates and refusals.
    r = exchange(lo, port, get("/lark/code/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("/lark/code/edit/?file=app/main.rb"), std::string::npos) << r.body;
    r = exchange(lo, port, get("/lark/code/edit/?file=app/main.rb"));
    EXPECT_EQ(r.status, 200);
    // The editor must hold the HTML-escaped line, and no raw tag may remain.
    EXPECT_NE(r.body.find("# &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    r = exchange(lo, port, post("/lark/code/update/?file=app/main.rb", "{\"code\":" + json_string(game_source("v2")) + "}"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(p.wait_for_output("tick v2", 10s)) << p.out();
    // An accepted update both reloads the game and rewrites the file on disk.
    EXPECT_EQ(dir.read("game/app/main.rb"), game_source("v2"));
    // Parent-directory escapes, absolute paths and files the game has not loaded are all refused.
    // The checks below confirm that none of them created a file.
    for (const char *file : {"../x.rb", "app/../../x.rb", "/tmp/x.rb", "app/not_loaded.rb"}) {
        SCOPED_TRACE(file);
        r = exchange(lo, port, post(std::string("/lark/code/update/?file=") + file, "{\"code\":\"puts 1\"}"));
        EXPECT_EQ(r.status, 403);
    }
    EXPECT_FALSE(dir.exists("x.rb"));
    EXPECT_FALSE(dir.exists("game/app/not_loaded.rb"));

    // Editor suggestions.
    r = exchange(lo, port, post("/lark/autocomplete/", "{\"index\":12,\"text\":\"args.inputs.\"}"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("keyboard"), std::string::npos) << r.body;

    // Not found: the exact text, the path as requested.
    r = exchange(lo, port, get("/lark/nothing-here"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "not found: /lark/nothing-here");
    // A path containing markup still gets a plain-text 404, so the request is never rendered as
    // HTML.
    r = exchange(lo, port, get("/<b>x</b>"));
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos) << "no page made of the request";

    // None of the refused eval requests ran their code.
    EXPECT_EQ(p.out().find("ran from afar"), std::string::npos);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
}

TEST(DevServerExe, ProductionBuildRoutesNothing) {
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", kMetadata);
    // The production marker file. Its presence must keep the API from handling any route, even
    // though the server is running.
    dir.write("game/metadata/MARROWLARK_PRODUCTION_BUILD", "");
    // The game starts the server itself, as production games may.
    dir.write("game/app/main.rb",
              "def tick args\n"
              "  args.state.port ||= $vex.__cvar_value__('devserver.port', 9001)\n"
              "  $vex.start_server! enable_in_prod: true if args.state.tick_count == 5\n"
              "  args.inputs.http_requests.each { |r| r.respond 200, 'game answered ' + r.uri }\n"
              "  puts 'prod ticking' if args.state.tick_count == 10\n"
              "end\n");
    const uint16_t port = mlk_test::free_loopback_port();
    std::vector<std::string> env = mlk_test::headless_env();
    // Keeps the production build's data folder inside the test's folder.
    env.push_back("XDG_DATA_HOME=" + dir.path() + "/data");
    // Production builds log to their file only unless asked.
    mlk_test::Process p({install.exe(), "game", "--set", "devserver.port", std::to_string(port), "--set", "log.stdout",
                         "true"},
                        env, install.dir());
    ASSERT_TRUE(p.wait_for_output("prod ticking", 20s)) << p.out() << p.err();
    const Response r = wait_for_200("127.0.0.1", port, post("/lark/eval/", "{\"code\":\"1+41\"}"), 10s);
    EXPECT_EQ(r.status, 200);
    // The game's own answer to /lark/eval/ shows that the request reached the game and was not
    // handled by the API.
    EXPECT_EQ(r.body, "game answered /lark/eval/") << "the game saw the request; the API did not run";
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
}

TEST(DevServerExe, RemoteHotLoadingBetweenTwoInstances) {
    // Both instances are given this same port; the device reaches the development machine on it.
    const uint16_t port = mlk_test::free_loopback_port();
    // The development machine.
    mlk_test::EngineInstall dev;
    dev.folder().write("game/metadata/game_metadata.txt", kMetadata);
    dev.folder().write("game/app/main.rb", game_source("v1"));
    mlk_test::Process a({dev.exe(), "game", "--set", "devserver.port", std::to_string(port)}, mlk_test::headless_env(),
                        dev.dir());
    ASSERT_TRUE(a.wait_for_output("tick v1", 20s)) << a.out() << a.err();
    ASSERT_EQ(wait_for_200("127.0.0.1", port, get("/lark/boot/"), 10s).status, 200);

    // The device: a production build told where the development machine is.
    mlk_test::EngineInstall device;
    device.folder().write("game/metadata/game_metadata.txt", kMetadata);
    device.folder().write("game/metadata/MARROWLARK_PRODUCTION_BUILD", "");
    // Names the development machine's address for the device to load code from.
    device.folder().write("game/metadata/MARROWLARK_REMOTE_HOTLOAD", "127.0.0.1\n");
    device.folder().write("game/app/main.rb", game_source("v1"));
    std::vector<std::string> env = mlk_test::headless_env();
    env.push_back("XDG_DATA_HOME=" + device.dir() + "/data");
    mlk_test::Process b({device.exe(), "game", "--set", "devserver.port", std::to_string(port), "--set", "log.stdout",
                         "true"},
                        env, device.dir());
    // The device must report fetching boot.txt from the development machine before its first tick
    // is awaited.
    ASSERT_TRUE(b.wait_for_output("boot.txt succeeded", 30s)) << b.out() << b.err();
    ASSERT_TRUE(b.wait_for_output("tick v1", 10s)) << b.out();

    // An edit on the development machine, a second after the device booted.
    std::this_thread::sleep_for(1100ms);
    dev.folder().write("game/app/main.rb", game_source("remote v2"));
    ASSERT_TRUE(a.wait_for_output("tick remote v2", 10s)) << a.out();
    // Timed from when the development machine is running the new code, so the bound measures the
    // device's delay alone.
    const auto edited = std::chrono::steady_clock::now();
    EXPECT_TRUE(b.wait_for_output("tick remote v2", 10s)) << b.out();
    EXPECT_LT(std::chrono::steady_clock::now() - edited, 10s);

    // The device is stopped first, while the development machine's server is still up; each must
    // exit with status 0.
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait_exit(20s), 0);
    a.signal(SIGTERM);
    EXPECT_EQ(a.wait_exit(20s), 0);
}

}  // namespace

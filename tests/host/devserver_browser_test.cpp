// The development server's pages in a real browser: headless Chromium,
// driven over its DevTools pipe, loads the index, evaluates through the eval
// page's own form, resets the game from the control panel, and opens a code
// page whose file holds a script tag without running it. Each page's
// screenshot is written to MLK_SCREENSHOT_DIR (default: a folder under /tmp).
// Skipped when no chromium is installed.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/http_fixture.h"
#include "tests/support/support.h"

using namespace std::chrono_literals;

namespace {

// Returns the first of the two fixed Chromium paths that this process may execute, checked with
// access(X_OK). An empty string tells the test to skip.
std::string find_chromium() {
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// Decodes base64 by shifting 6 bits per alphabet character into value and emitting one byte
// whenever at least 8 bits are pending. bits starts at -8, so the first byte appears after the
// second character (-8 + 6 + 6 = 4). Characters outside the alphabet, such as '=' padding and line
// breaks, are skipped, so padding needs no special case. Example: "TWE=" goes T(19), W(22), which
// gives (1238 >> 4) & 0xFF = 77 = 'M', then E(4), which gives 97 = 'a'; '=' adds nothing.
std::string base64_decode(const std::string &in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0;
    int bits = -8;
    for (char c : in) {
        const size_t at = chars.find(c);
        if (at == std::string::npos) {
            continue;
        }
        value = (value << 6) + static_cast<int>(at);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Chromium with its DevTools protocol on file descriptors 3 (commands in)
// and 4 (answers and events out), messages ending in a zero byte.
class Browser {
public:
    // Makes two pipes and forks. The child execs the browser with the command pipe's read end and
    // the answer pipe's write end at descriptors 3 and 4. If either pipe fails, pid_ stays -1 and
    // ok() reports false.
    Browser(const std::string &exe, const std::string &profile) {
        int to_browser[2];
        int from_browser[2];
        if (pipe(to_browser) != 0 || pipe(from_browser) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The dup2 calls must come before the closing loop below, so that the ends the browser
            // needs survive at 3 and 4 while the original pipe descriptors (5 and up) are closed.
            dup2(to_browser[0], 3);
            dup2(from_browser[1], 4);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            for (int fd = 5; fd < 1024; ++fd) {
                close(fd);
            }
            const std::string data_dir = "--user-data-dir=" + profile;
            // --remote-debugging-pipe makes the browser use descriptors 3 and 4. --window-size
            // fixes the page size that the screenshots get, and --user-data-dir keeps the
            // browser's state in the given profile folder.
            execl(exe.c_str(), exe.c_str(), "--headless=new", "--no-sandbox", "--disable-gpu",
                  "--disable-dev-shm-usage", "--no-first-run", "--remote-debugging-pipe", "--window-size=1000,700",
                  data_dir.c_str(), "about:blank", static_cast<char *>(nullptr));
            // Reached only when execl fails; _exit leaves the forked copy without running the
            // parent's exit handlers.
            _exit(127);
        }
        // The parent keeps only its own ends. With the child's write end closed here, a read on
        // out_ gives end-of-file once the browser exits, and next_message then returns null.
        close(to_browser[0]);
        close(from_browser[1]);
        in_ = to_browser[1];
        out_ = from_browser[0];
    }

    // Asks the browser to close over the protocol without reading the reply, then polls waitpid
    // for up to 50 × 100 ms = 5 s. If the browser is still running, it is killed and reaped, so no
    // child process outlives the test.
    ~Browser() {
        if (pid_ > 0) {
            send_raw("{\"id\":999999,\"method\":\"Browser.close\"}");
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(100ms);
            }
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        close(in_);
        close(out_);
    }

    bool ok() const { return pid_ > 0 && in_ >= 0 && out_ >= 0; }

    // Sends a command (to the page's session once attached) and returns its
    // result object (caller deletes), or null on error or time-out.
    cJSON *call(const std::string &method, cJSON *params = nullptr, bool to_page = true,
                std::chrono::milliseconds timeout = 20s) {
        // Ids count up from 1, so each reply can be matched to its command. Events and replies
        // with other ids that arrive meanwhile are read and dropped.
        const int id = ++next_id_;
        cJSON *message = cJSON_CreateObject();
        cJSON_AddNumberToObject(message, "id", id);
        cJSON_AddStringToObject(message, "method", method.c_str());
        if (params) {
            // The message takes ownership of params, and cJSON_Delete(message) below frees them,
            // so callers must not delete what they passed.
            cJSON_AddItemToObject(message, "params", params);
        }
        // Target commands pass to_page = false and go to the browser itself; all others are routed
        // to the attached page by its sessionId.
        if (to_page && !session_.empty()) {
            cJSON_AddStringToObject(message, "sessionId", session_.c_str());
        }
        char *text = cJSON_PrintUnformatted(message);
        cJSON_Delete(message);
        send_raw(text);
        cJSON_free(text);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            cJSON *reply = next_message(end);
            if (!reply) {
                break;
            }
            const cJSON *reply_id = cJSON_GetObjectItem(reply, "id");
            if (cJSON_IsNumber(reply_id) && reply_id->valueint == id) {
                // The result is detached before the reply is deleted, so it outlives it. A reply
                // carrying "error" has no result: it records a non-fatal failure and returns null.
                cJSON *result = cJSON_DetachItemFromObject(reply, "result");
                if (const cJSON *error = cJSON_GetObjectItem(reply, "error")) {
                    char *e = cJSON_PrintUnformatted(error);
                    ADD_FAILURE() << method << ": " << e;
                    cJSON_free(e);
                }
                cJSON_Delete(reply);
                return result;
            }
            cJSON_Delete(reply);
        }
        // A read error, end-of-file or a message that fails to parse also ends the loop, so those
        // cases are reported as a time-out too.
        ADD_FAILURE() << method << " timed out";
        return nullptr;
    }

    // Opens a page target and attaches to it.
    bool open_page() {
        cJSON *params = cJSON_CreateObject();
        cJSON_AddStringToObject(params, "url", "about:blank");
        // The target is created at browser level, because no session exists yet.
        cJSON *created = call("Target.createTarget", params, false);
        const cJSON *target = created ? cJSON_GetObjectItem(created, "targetId") : nullptr;
        if (!cJSON_IsString(target)) {
            cJSON_Delete(created);
            return false;
        }
        cJSON *attach = cJSON_CreateObject();
        cJSON_AddStringToObject(attach, "targetId", target->valuestring);
        // With flatten, the page's commands and events travel on the same pipe, tagged with
        // sessionId, which is what call relies on.
        cJSON_AddBoolToObject(attach, "flatten", true);
        // AddStringToObject has already copied targetId, so created can be freed even though
        // target points into it.
        cJSON_Delete(created);
        cJSON *attached = call("Target.attachToTarget", attach, false);
        const cJSON *session = attached ? cJSON_GetObjectItem(attached, "sessionId") : nullptr;
        if (cJSON_IsString(session)) {
            session_ = session->valuestring;
        }
        cJSON_Delete(attached);
        return !session_.empty();
    }

    // Evaluates JavaScript in the page (awaiting a promise); the value as text.
    std::string eval(const std::string &expression) {
        cJSON *params = cJSON_CreateObject();
        cJSON_AddStringToObject(params, "expression", expression.c_str());
        cJSON_AddBoolToObject(params, "awaitPromise", true);
        cJSON_AddBoolToObject(params, "returnByValue", true);
        cJSON *result = call("Runtime.evaluate", params);
        // Stays "<no result>" when the evaluation throws or yields no value, so comparisons
        // against expected text fail. Non-string values are printed as JSON: the number 7 becomes
        // "7" and true becomes "true".
        std::string out = "<no result>";
        const cJSON *r = result ? cJSON_GetObjectItem(result, "result") : nullptr;
        const cJSON *value = r ? cJSON_GetObjectItem(r, "value") : nullptr;
        if (cJSON_IsString(value)) {
            out = value->valuestring;
        } else if (value) {
            char *t = cJSON_PrintUnformatted(value);
            out = t;
            cJSON_free(t);
        }
        cJSON_Delete(result);
        return out;
    }

    // Navigates and waits until the document has loaded.
    bool navigate(const std::string &url) {
        cJSON *params = cJSON_CreateObject();
        cJSON_AddStringToObject(params, "url", url.c_str());
        cJSON_Delete(call("Page.navigate", params));
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            // Page.navigate answers before loading ends, and the previous document is already
            // "complete". Pairing readyState with href waits for the new document. The url must
            // equal location.href exactly, which is why the index is requested as base + "/".
            if (eval("document.readyState + ' ' + location.href") == "complete " + url) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Polls a JavaScript expression until it gives the expected text.
    bool wait_for(const std::string &expression, const std::string &expected, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (eval(expression) == expected) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Writes a PNG screenshot of the page.
    bool screenshot(const std::string &path) {
        cJSON *params = cJSON_CreateObject();
        cJSON_AddStringToObject(params, "format", "png");
        cJSON *result = call("Page.captureScreenshot", params);
        const cJSON *data = result ? cJSON_GetObjectItem(result, "data") : nullptr;
        bool written = false;
        if (cJSON_IsString(data)) {
            std::ofstream f(path, std::ios::binary);
            const std::string png = base64_decode(data->valuestring);
            f.write(png.data(), static_cast<std::streamsize>(png.size()));
            // Counts as written only if the decoded data has more than 8 bytes and bytes 1 to 3
            // read "PNG", as in a PNG signature.
            written = png.size() > 8 && png.compare(1, 3, "PNG") == 0;
        }
        cJSON_Delete(result);
        return written;
    }

private:
    void send_raw(const char *text) {
        // The zero byte is the message separator on the pipe, so it is sent as well. On a write
        // error the loop gives up silently, and call then waits until its time-out.
        const size_t length = strlen(text) + 1;  // with its zero byte
        size_t sent = 0;
        while (sent < length) {
            const ssize_t n = write(in_, text + sent, length - sent);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    cJSON *next_message(std::chrono::steady_clock::time_point end) {
        while (true) {
            // buffer_ keeps bytes read past the last separator, because one read may carry several
            // messages or only part of one.
            const size_t zero = buffer_.find('\0');
            if (zero != std::string::npos) {
                const std::string message = buffer_.substr(0, zero);
                buffer_.erase(0, zero + 1);
                return cJSON_Parse(message.c_str());
            }
            // The time left is recomputed on every round, so all the polling together stays within
            // the caller's deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return nullptr;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return nullptr;
            }
            char chunk[65536];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return nullptr;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // -1 until fork succeeds; the child sees 0 and never returns from the constructor.
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int next_id_ = 0;
    // Empty until open_page attaches; until then every command goes to the browser.
    std::string session_;
    std::string buffer_;
};

// Counts matches, including overlapping ones, because the search resumes one character after each
// hit: "aaa" holds "aa" twice.
size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

std::string screenshot_dir() {
    const char *dir = getenv("MLK_SCREENSHOT_DIR");
    // An empty variable counts as unset.
    std::string path = dir && *dir ? dir : "/tmp/marrowlark-devserver-screenshots";
    mlk_test::make_dirs(path);
    return path;
}

TEST(DevServerBrowser, PagesWorkInARealBrowser) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed";
    }
    mlk_test::EngineInstall install;
    const mlk_test::TempDir &dir = install.folder();
    dir.write("game/metadata/game_metadata.txt", "devid=t\ndevtitle=T\ngameid=browser\ngametitle=Browser\nversion=1\n");
    // The file's first line is a Ruby comment holding a script tag, which the code page must show
    // without running. puts runs only while state.fresh is unset, that is at start and after each
    // reset, so counting its lines counts resets.
    dir.write("game/app/main.rb",
              "# <script>document.title = 'script ran'</script>\n"
              "def tick args\n"
              "  args.state.fresh ||= (puts 'game state fresh'; true)\n"
              "  args.outputs.labels << [100, 100, 'hello']\n"
              "end\n");
    const uint16_t port = mlk_test::free_loopback_port();
    mlk_test::Process game({install.exe(), "game", "--set", "devserver.port", std::to_string(port)},
                           mlk_test::headless_env(), install.dir());
    ASSERT_TRUE(game.wait_for_output("game state fresh", 20s)) << game.out() << game.err();
    // The page checks begin only after both the first tick and the server's start message have
    // appeared.
    ASSERT_TRUE(game.wait_for_output("Listening on port", 10s)) << game.out();

    Browser browser(chromium, dir / "profile");
    ASSERT_TRUE(browser.ok());
    ASSERT_TRUE(browser.open_page());
    // Enables the Page domain; its empty result is freed unused.
    cJSON_Delete(browser.call("Page.enable"));
    const std::string base = "http://localhost:" + std::to_string(port);
    const std::string shots = screenshot_dir();

    // The index with its navigation.
    ASSERT_TRUE(browser.navigate(base + "/"));
    // A string, because eval prints the count as JSON.
    EXPECT_EQ(browser.eval("document.querySelectorAll('nav a').length"), "7");
    EXPECT_EQ(browser.eval("document.querySelector('a[href=\"/lark/eval/\"]').textContent"), "Console");
    EXPECT_TRUE(browser.screenshot(shots + "/index.png"));

    // The eval page's own form.
    ASSERT_TRUE(browser.navigate(base + "/lark/eval/"));
    // Fills the form and clicks run in one evaluation. The trailing 'ok' gives the expression a
    // string value rather than the click's undefined.
    browser.eval("document.getElementById('code').value = '1+41'; document.getElementById('run').click(); 'ok'");
    EXPECT_TRUE(browser.wait_for("document.getElementById('answer').textContent", "42"))
        << browser.eval("document.getElementById('answer').textContent");
    EXPECT_TRUE(browser.screenshot(shots + "/eval.png"));

    // The control panel's reset button resets the game.
    ASSERT_TRUE(browser.navigate(base + "/lark/control_panel/"));
    // Counted before the click, so the single line that the reset adds can be told apart.
    const size_t fresh_before = count_of(game.out(), "game state fresh");
    browser.eval("document.getElementById('reset').click(); 'ok'");
    EXPECT_TRUE(browser.wait_for("document.getElementById('answer').textContent", "done: /lark/reset/"));
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Waits in 100 ms rounds until a new line appears or 10 s pass.
    while (count_of(game.out(), "game state fresh") == fresh_before && std::chrono::steady_clock::now() < end) {
        game.wait_for_output("\n", 100ms);
    }
    // Exactly one more: one click means one reset, not several.
    EXPECT_EQ(count_of(game.out(), "game state fresh"), fresh_before + 1);
    EXPECT_TRUE(browser.screenshot(shots + "/control_panel.png"));

    // A code page showing a script tag as text.
    ASSERT_TRUE(browser.navigate(base + "/lark/code/"));
    EXPECT_EQ(browser.eval("document.querySelector('a[href=\"/lark/code/edit/?file=app/main.rb\"]') !== null"), "true");
    ASSERT_TRUE(browser.navigate(base + "/lark/code/edit/?file=app/main.rb"));
    // An unchanged title shows that the script tag from the file was not executed.
    EXPECT_NE(browser.eval("document.title"), "script ran");
    EXPECT_EQ(browser.eval("document.getElementById('code').value.split('\\n')[0]"),
              "# <script>document.title = 'script ran'</script>");
    // Only the page's own two scripts; the tag in the file's text adds none.
    EXPECT_EQ(browser.eval("String(document.scripts.length)"), "2") << "only the page's own scripts";
    EXPECT_TRUE(browser.screenshot(shots + "/code_edit.png"));

    game.signal(SIGTERM);
    // A SIGTERM must end the game with exit status 0.
    EXPECT_EQ(game.wait_exit(20s), 0);
}

}  // namespace

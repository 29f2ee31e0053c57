// The HTTP client through the real libcurl against a small fixture server of
// this file's own on 127.0.0.1 and an ephemeral port: the events each request
// delivers, redirects, echoes of what was sent, cancelling, upload progress,
// a missing library and what reaches the log.
#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <physfs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "stream/threadstream.h"
#include "tests/support/http_fixture.h"
#include "tests/support/support.h"

namespace {

using mlk_test::FixtureServer;
using mlk_test::lower;

// --- a request record that records its events ----------------------------------

struct Recorder {
    HttpClientRequest request{};
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int data_calls = 0;
    int done_calls = 0;
    int abort_after_chunks = -1;  // on_data answers 0 once this many chunks arrived
    uint32_t written_at_done = 0;
    uint32_t total_at_done = 0;

    Recorder() {
        request.user_data = this;
        request.on_header = [](HttpClientRequest *q) {
            auto *self = static_cast<Recorder *>(q->user_data);
            self->headers.emplace_back(std::string(q->header_name, static_cast<size_t>(q->header_name_length)),
                                       std::string(reinterpret_cast<const char *>(q->data),
                                                   static_cast<size_t>(q->data_length)));
            return 1;
        };
        request.on_data = [](HttpClientRequest *q) {
            auto *self = static_cast<Recorder *>(q->user_data);
            EXPECT_EQ(self->done_calls, 0) << "data after completion";
            ++self->data_calls;
            self->body.append(reinterpret_cast<const char *>(q->data), static_cast<size_t>(q->data_length));
            return self->abort_after_chunks >= 0 && self->data_calls >= self->abort_after_chunks ? 0 : 1;
        };
        request.on_done = [](HttpClientRequest *q) {
            auto *self = static_cast<Recorder *>(q->user_data);
            ++self->done_calls;
            self->written_at_done = q->request_written;
            self->total_at_done = q->request_total;
        };
    }

    // Ticks the client until this request finishes or the time runs out.
    bool wait(int timeout_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done_calls && std::chrono::steady_clock::now() < end) {
            http_tick();
            SDL_Delay(2);
        }
        // A few more ticks: nothing may arrive after the completion.
        for (int i = 0; i < 10; ++i) {
            http_tick();
            SDL_Delay(2);
        }
        return done_calls == 1;
    }

    std::string header(const std::string &name) const {
        for (const auto &h : headers) {
            if (lower(h.first) == lower(name)) {
                return h.second;
            }
        }
        return "<missing>";
    }
};

bool has_message(const std::vector<std::string> &messages, const std::string &text) {
    for (const std::string &m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(threadstream_init(), 1); }
    void TearDown() override {
        http_quit();
        threadstream_quit();
    }
    mlk_test::LogScope log_;
    FixtureServer server_;
};

TEST_F(HttpClientTest, GetDeliversStatusHeadersBodyAndOneCompletion) {
    Recorder r;
    ASSERT_EQ(http_get(server_.url("/hello").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(r.wait());
    ASSERT_GE(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].first, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.headers[0].second, "");
    EXPECT_EQ(r.headers[1], std::make_pair(std::string("X-One"), std::string("1")));
    EXPECT_EQ(r.headers[2], std::make_pair(std::string("X-Two"), std::string("2")));
    EXPECT_EQ(r.body, "0123456789");
    EXPECT_EQ(r.request.complete, 1);
    EXPECT_EQ(r.request.http_response_code, 200);
    EXPECT_EQ(r.request.response_read, 10u);
    EXPECT_EQ(r.request.alive, 0);
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpClientTest, HeadFetchesHeadersOnly) {
    Recorder r;
    ASSERT_EQ(http_head(server_.url("/hello").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.request.http_response_code, 200);
    EXPECT_EQ(r.header("X-One"), "1");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.data_calls, 0);
}

TEST_F(HttpClientTest, RedirectIsFollowedAndOnlyTheFinalHeadersReported) {
    Recorder r;
    ASSERT_EQ(http_get(server_.url("/redirect").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.request.http_response_code, 200);
    EXPECT_EQ(r.headers.at(0).first, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Location"), "<missing>");
    EXPECT_EQ(r.header("X-Hidden"), "<missing>");
    EXPECT_EQ(r.body, "0123456789");
}

TEST_F(HttpClientTest, RedirectLoopStopsAfterThirtyFollows) {
    Recorder r;
    ASSERT_EQ(http_get(server_.url("/loop").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(r.wait(20000));
    EXPECT_EQ(r.request.http_response_code, -1);
    EXPECT_EQ(server_.hits("/loop"), HTTP_MAX_REDIRECTS + 1);
}

struct EchoCase {
    const char *name;
    int kind;
    std::vector<const char *> headers;
    std::vector<const char *> fields;  // form fields, null-terminated below
    std::string body;                  // body, or the file's content for PUT
    const char *method;
    std::vector<std::string> expected_headers;   // lines that must be in the echo (lower case compared)
    std::vector<std::string> forbidden_headers;  // prefixes that must not
    std::vector<std::string> body_contains;
    bool exact_body;
};

TEST_F(HttpClientTest, EchoShowsWhatEachKindOfRequestSent) {
    mlk_test::TempDir dir;
    std::string binary("a\0b\r\n", 5);
    const std::vector<EchoCase> cases = {
        {"form post", HTTP_METHOD_POST_FORM, {"X-Token: abc"}, {"name", "Ada", "score", "42"}, "", "POST",
         {"x-token: abc", "content-type: multipart/form-data; boundary="},
         {"content-type: application/x-www-form-urlencoded", "expect:"},
         {"name=\"name\"\r\n\r\nAda\r\n", "name=\"score\"\r\n\r\n42\r\n"}, false},
        {"body post with zero bytes inside", HTTP_METHOD_POST_BODY, {}, {}, binary, "POST",
         {"content-type: application/octet-stream", "content-length: 5"}, {"expect:"}, {binary}, true},
        {"empty body post", HTTP_METHOD_POST_BODY, {}, {}, "", "POST", {"content-length: 0"}, {}, {}, true},
        {"given content type in lower case", HTTP_METHOD_POST_BODY, {"content-type: text/json"}, {}, "{}", "POST",
         {"content-type: text/json"}, {"content-type: application/octet-stream"}, {"{}"}, true},
        {"put of a file", HTTP_METHOD_PUT, {"X-Put: 1"}, {}, "file contents\n", "PUT",
         {"x-put: 1", "content-length: 14", "content-type: application/octet-stream"}, {"expect:"},
         {"file contents\n"}, true},
    };
    for (const EchoCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> headers = c.headers;
        headers.push_back(nullptr);
        std::vector<const char *> fields = c.fields;
        fields.push_back(nullptr);
        Recorder r;
        const std::string url = server_.url("/echo");
        int started = 0;
        if (c.kind == HTTP_METHOD_POST_FORM) {
            started = http_post(url.c_str(), headers.data(), fields.data(), &r.request);
        } else if (c.kind == HTTP_METHOD_POST_BODY) {
            started = http_post_body(url.c_str(), headers.data(), c.body.data(), c.body.size(), &r.request);
        } else {
            dir.write("upload.bin", c.body);
            mlk_test::VfsScope vfs({dir.path()});
            started = http_put(url.c_str(), headers.data(), "upload.bin", &r.request);
            ASSERT_EQ(started, 1);
            ASSERT_TRUE(r.wait());
        }
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.request.http_response_code, 200);
        const size_t head_end = r.body.find("\n\n");
        ASSERT_NE(head_end, std::string::npos) << r.body;
        const std::string head = lower(r.body.substr(0, head_end));
        const std::string body = r.body.substr(head_end + 2);
        EXPECT_EQ(r.body.substr(0, r.body.find('\n')), c.method);
        for (const std::string &h : c.expected_headers) {
            EXPECT_NE(head.find("\n" + h), std::string::npos) << h << " in\n" << head;
        }
        for (const std::string &h : c.forbidden_headers) {
            EXPECT_EQ(head.find("\n" + h), std::string::npos) << h << " in\n" << head;
        }
        for (const std::string &piece : c.body_contains) {
            EXPECT_NE(body.find(piece), std::string::npos) << body;
        }
        if (c.exact_body) {
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST_F(HttpClientTest, CancelledSlowResponseFinishesExactlyOnce) {
    Recorder r;
    r.abort_after_chunks = 2;
    ASSERT_EQ(http_get(server_.url("/slow").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.data_calls, 2);
    EXPECT_EQ(r.request.http_response_code, -1);
    EXPECT_EQ(r.request.complete, 1);
    EXPECT_EQ(http_active_count(), 0);
    EXPECT_TRUE(has_message(log_.take_messages(), "Callback requested abort!"));
    // A request started afterwards is not disturbed by anything left over.
    Recorder next;
    ASSERT_EQ(http_get(server_.url("/hello").c_str(), nullptr, &next.request), 1);
    ASSERT_TRUE(next.wait());
    EXPECT_EQ(next.body, "0123456789");
    EXPECT_EQ(r.done_calls, 1);
}

TEST_F(HttpClientTest, UploadProgressEndsAtTheFileSize) {
    mlk_test::TempDir dir;
    const size_t size = 1024 * 1024;
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    dir.write("big.bin", content);
    mlk_test::VfsScope vfs({dir.path()});
    Recorder r;
    ASSERT_EQ(http_put(server_.url("/echo").c_str(), nullptr, "big.bin", &r.request), 1);
    ASSERT_TRUE(r.wait(30000));
    EXPECT_EQ(r.request.http_response_code, 200);
    EXPECT_EQ(r.written_at_done, size);
    EXPECT_EQ(r.total_at_done, size);
    EXPECT_EQ(r.body.substr(r.body.find("\n\n") + 2), content);
}

TEST_F(HttpClientTest, PutOfAMissingFileDoesNotStart) {
    mlk_test::TempDir dir;
    mlk_test::VfsScope vfs({dir.path()});
    Recorder r;
    EXPECT_EQ(http_put(server_.url("/echo").c_str(), nullptr, "nope.bin", &r.request), 0);
    EXPECT_EQ(r.request.complete, 1);
    EXPECT_EQ(r.request.http_response_code, -1);
    EXPECT_EQ(r.done_calls, 0);
    EXPECT_EQ(http_active_count(), 0);
    EXPECT_TRUE(has_message(log_.take_messages(), "Failed to open 'nope.bin' for read:"));
}

TEST_F(HttpClientTest, MissingLibraryIsReportedWithItsMessage) {
    http_quit();  // unload what earlier tests loaded
    http_set_library_name("libcurl-missing-for-test.so.4");
    for (int attempt = 0; attempt < 2; ++attempt) {
        Recorder r;
        EXPECT_EQ(http_get(server_.url("/hello").c_str(), nullptr, &r.request), 0);
        EXPECT_EQ(r.done_calls, 0);
        EXPECT_TRUE(has_message(log_.take_messages(), "Loading library 'libcurl-missing-for-test.so.4' failed: "));
    }
    http_set_library_name(nullptr);
    Recorder r;
    ASSERT_EQ(http_get(server_.url("/hello").c_str(), nullptr, &r.request), 1);
    EXPECT_TRUE(r.wait());
}

TEST_F(HttpClientTest, NullRecordAndNullUrlAreRefused) {
    EXPECT_EQ(http_get(server_.url("/hello").c_str(), nullptr, nullptr), 0);
    Recorder r;
    EXPECT_EQ(http_get(nullptr, nullptr, &r.request), 0);
    const std::vector<std::string> messages = log_.take_messages();
    EXPECT_TRUE(has_message(messages, "[0] callback struct is NULL."));
    EXPECT_TRUE(has_message(messages, "Bogus URL requested."));
}

TEST_F(HttpClientTest, CredentialsNeverReachTheLog) {
    const char *headers[] = {"Authorization: Bearer sekrit-token", "cookie: session=sekrit-cookie", "X-Plain: visible",
                             nullptr};
    Recorder r;
    const std::string url = "http://user:sekrit-password@127.0.0.1:1/hello";
    ASSERT_EQ(http_get(url.c_str(), headers, &r.request), 1);
    r.wait();
    const std::vector<std::string> messages = log_.take_messages();
    EXPECT_TRUE(has_message(messages, "X-Plain: visible"));
    EXPECT_TRUE(has_message(messages, "http://[redacted]@127.0.0.1:1/hello"));
    for (const std::string &m : messages) {
        EXPECT_EQ(m.find("sekrit"), std::string::npos) << m;
    }
}

TEST(HttpRedaction, SecretsAreReplaced) {
    struct Case {
        const char *in;
        const char *out;
    };
    const Case urls[] = {
        {"http://a:b@host/x@y", "http://[redacted]@host/x@y"},
        {"https://token@host:8080/", "https://[redacted]@host:8080/"},
        {"http://host/path?u=a@b", "http://host/path?u=a@b"},
        {"user:pw@host", "[redacted]@host"},
        {"http://host", "http://host"},
    };
    for (const Case &c : urls) {
        char *got = http_redact_url(c.in);
        EXPECT_STREQ(got, c.out) << c.in;
        SDL_free(got);
    }
    const Case headers[] = {
        {"Authorization: Basic abc", "Authorization: [redacted]"},
        {"proxy-authorization:x", "proxy-authorization: [redacted]"},
        {"GET / HTTP/1.1\r\nHost: h\r\nCookie: a=b\r\nSet-Cookie : c\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: h\r\nCookie: [redacted]\r\nSet-Cookie : [redacted]\r\n\r\n"},
        {"X-Cookie-Count: 3", "X-Cookie-Count: 3"},
        {"Authorization", "Authorization"},
    };
    for (const Case &c : headers) {
        char *got = http_redact_headers(c.in, SDL_strlen(c.in));
        EXPECT_STREQ(got, c.out) << c.in;
        SDL_free(got);
    }
}

}  // namespace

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
#include "tests/support/support.h"

namespace {

// --- the fixture server -------------------------------------------------------

struct Received {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
};

std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(SDL_tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// HTTP/1.1 without keep-alive; one thread per connection.
class FixtureServer {
public:
    FixtureServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        listen(listener_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~FixtureServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        for (std::thread &t : workers_) {
            t.join();
        }
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits(const std::string &path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_[path];
    }
    std::atomic<bool> slow_client_gone{false};

private:
    void run() {
        while (!stop_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (stop_) {
                    return;
                }
                continue;
            }
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    static bool read_request(int fd, Received *r) {
        std::string data;
        char buffer[65536];
        size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
        const std::string head = data.substr(0, head_end);
        size_t pos = head.find("\r\n");
        const std::string request_line = head.substr(0, pos);
        r->method = request_line.substr(0, request_line.find(' '));
        r->target = request_line.substr(r->method.size() + 1, request_line.rfind(' ') - r->method.size() - 1);
        size_t content_length = 0;
        while (pos != std::string::npos && pos < head.size()) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            r->headers.push_back(line);
            if (lower(line).rfind("content-length:", 0) == 0) {
                content_length = std::stoul(line.substr(15));
            }
            pos = next;
        }
        r->body = data.substr(head_end + 4);
        while (r->body.size() < content_length) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            r->body.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    static bool send_text(int fd, const std::string &text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        Received r;
        if (read_request(fd, &r)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++hits_[r.target];
            }
            answer(fd, r);
        }
        close(fd);
    }

    void answer(int fd, const Received &r) {
        const std::string close_line = "Connection: close\r\n";
        if (r.target == "/hello") {
            send_text(fd, "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 10\r\n" + close_line + "\r\n" +
                              (r.method == "HEAD" ? "" : "0123456789"));
        } else if (r.target == "/redirect") {
            send_text(fd, "HTTP/1.1 302 Found\r\nLocation: /hello\r\nX-Hidden: yes\r\nContent-Length: 0\r\n" +
                              close_line + "\r\n");
        } else if (r.target == "/loop") {
            send_text(fd, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n" + close_line + "\r\n");
        } else if (r.target == "/echo") {
            std::string body = r.method + "\n";
            for (const std::string &h : r.headers) {
                body += h + "\n";
            }
            body += "\n" + r.body;
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n" + close_line + "\r\n" + body);
        } else if (r.target == "/slow") {
            send_text(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + close_line + "\r\n");
            for (int i = 0; i < 200 && !stop_; ++i) {
                if (!send_text(fd, "5\r\nchunk\r\n")) {
                    slow_client_gone = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            send_text(fd, "0\r\n\r\n");
        } else {
            send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + close_line + "\r\n");
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
};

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

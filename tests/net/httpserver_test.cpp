// The development server through real sockets on 127.0.0.1 and an ephemeral
// port: requests in fragments, malformed and oversized requests, the
// response layout, shutdown, stalled clients, listening addresses and the
// listener's survival of accept errors.
#include <SDL.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "net/httpserver.h"
#include "tests/support/support.h"

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(uint16_t port, const char *host = "127.0.0.1") {
    const bool v6 = SDL_strchr(host, ':') != nullptr;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, host, &a.sin6_addr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, host, &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void send_all(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
}

struct Requests {
    std::vector<HttpServerRequest *> list;
    ~Requests() {
        for (HttpServerRequest *r : list) {
            httpserver_free_request(r);
        }
    }
};

// Ticks the server a few times, collecting what completes.
void tick_collect(Requests &out, int ticks = 5) {
    for (int i = 0; i < ticks; ++i) {
        for (HttpServerRequest *r = httpserver_tick(); r;) {
            HttpServerRequest *next = r->next;
            out.list.push_back(r);
            r = next;
        }
        SDL_Delay(2);
    }
}

// Ticks until a request completes or the time runs out.
HttpServerRequest *tick_until_request(Requests &out, int timeout_ms = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        const size_t before = out.list.size();
        tick_collect(out, 1);
        if (out.list.size() > before) {
            return out.list.back();
        }
    }
    return nullptr;
}

// Ticks the server while reading everything the peer sends until it closes.
// closed is false when the time ran out first.
// to_send goes out as the socket takes it (the server reads on the same thread).
std::string read_until_closed(int fd, bool *closed = nullptr, int timeout_ms = 3000, const std::string &to_send = "") {
    std::string got;
    size_t sent = 0;
    if (!to_send.empty()) {
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (closed) {
        *closed = false;
    }
    while (Clock::now() < end) {
        for (HttpServerRequest *r = httpserver_tick(); r;) {
            HttpServerRequest *next = r->next;
            httpserver_free_request(r);
            r = next;
        }
        if (sent < to_send.size()) {
            const ssize_t n = send(fd, to_send.data() + sent, to_send.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                sent = to_send.size();  // the server has closed on us
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) {
                    *closed = true;
                }
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    return got;
}

bool has_message(const std::vector<std::string> &messages, const std::string &text) {
    for (const std::string &m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(httpserver_init(0), 1);
        port_ = httpserver_port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        httpserver_quit();
        httpserver_set_stall_timeout(0);
    }
    mlk_test::LogScope log_;
    uint16_t port_ = 0;
};

TEST_F(HttpServerTest, GetArrivesInTheTickOfItsBlankLineAcrossFragments) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    Requests requests;
    for (const char *part : {"GE", "T /lark/log/?x=1 HTTP/1.0\r\nHo", "st: localhost", "\r\n"}) {
        send_all(fd, part);
        tick_collect(requests);
        EXPECT_TRUE(requests.list.empty()) << "complete too early after '" << part << "'";
    }
    send_all(fd, "\r\n");
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->method, "GET");
    EXPECT_STREQ(r->uri, "/lark/log/?x=1");
    ASSERT_EQ(r->header_count, 1u);
    EXPECT_STREQ(r->headers[0], "Host: localhost");
    EXPECT_EQ(r->body_length, 0u);
    EXPECT_STREQ(r->address, "127.0.0.1");
    close(fd);
}

TEST_F(HttpServerTest, PostBodyArrivesWhenAllItsBytesHave) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    Requests requests;
    send_all(fd, "POST /x HTTP/1.0\r\ncontent-length: 10\r\n\r\n01234");
    tick_collect(requests);
    EXPECT_TRUE(requests.list.empty());
    send_all(fd, "56789EXTRA");
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->body_length, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->body), 10), "0123456789");
    close(fd);
}

struct BadRequest {
    const char *name;
    std::string bytes;
    const char *message;
};

TEST_F(HttpServerTest, MalformedOrOversizedRequestsAreDroppedWithoutAnAnswer) {
    const std::vector<BadRequest> cases = {
        {"two lengths", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         "sent more than one Content-Length header! Dropping."},
        {"letters", "POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"negative", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"plus sign", "POST / HTTP/1.0\r\nContent-Length: +5\r\n\r\nhello", "sent a bogus Content-Length! Dropping."},
        {"trailing junk", "POST / HTTP/1.0\r\nContent-Length: 5x\r\n\r\nhello",
         "sent a bogus Content-Length! Dropping."},
        {"empty value", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\n", "sent a bogus Content-Length! Dropping."},
        {"beyond 64 bits", "POST / HTTP/1.0\r\nContent-Length: 18446744073709551616\r\n\r\n",
         "sent a bogus Content-Length! Dropping."},
        {"wraps when added", "POST / HTTP/1.0\r\nContent-Length: 18446744073709551615\r\n\r\n",
         "wants to send too much data! Dropping."},
        {"too large", "POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n", "wants to send too much data! Dropping."},
        {"no space in request line", "GARBAGE\r\n\r\n", "sent a bogus request line, dropping."},
        {"headers without end", std::string(530000, 'a'), "is sending too much data, dropping."},
    };
    for (const BadRequest &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        bool closed = false;
        const std::string answer = read_until_closed(fd, &closed, 10000, c.bytes);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer, "");
        EXPECT_TRUE(has_message(log_.take_messages(), c.message));
        close(fd);
    }
}

TEST_F(HttpServerTest, LargestRequestStillArrives) {
    const std::string head = "POST /big HTTP/1.0\r\nContent-Length: ";
    const size_t fixed = head.size() + 6 + 4;  // six digits, then the blank line
    const size_t body = HTTPSERVER_MAX_REQUEST - fixed;
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    Requests requests;
    std::string bytes = head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
    ASSERT_EQ(bytes.size(), HTTPSERVER_MAX_REQUEST);
    // The socket buffer may not take it all at once: send from a thread-free loop.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    HttpServerRequest *r = nullptr;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!r && Clock::now() < end) {
        if (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
        }
        tick_collect(requests, 1);
        if (!requests.list.empty()) {
            r = requests.list.back();
        }
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->body_length, body);
    close(fd);
}

struct ResponseCase {
    const char *name;
    const char *method;
    int status;
    std::vector<const char *> headers;
    std::string body;
    std::string expected_head;   // the whole head after the Server line
    std::string expected_body;
};

TEST_F(HttpServerTest, ResponsesFollowTheirLayout) {
    const std::vector<ResponseCase> cases = {
        {"200 with default type", "GET", 200, {}, "hello",
         "Content-Type: text/html; charset=utf-8\r\nCross-Origin-Embedder-Policy: require-corp\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
         "hello"},
        {"404 with caller type and forbidden headers", "GET", 404,
         {"content-TYPE: text/plain", "CONTENT-LENGTH: 99", "connection: keep-alive", "X-A: b"}, "not found: /q",
         "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n"
         "Content-Length: 13\r\nConnection: close\r\ncontent-TYPE: text/plain\r\nX-A: b\r\n\r\n",
         "not found: /q"},
        {"HEAD keeps the length, drops the body", "HEAD", 200, {}, "0123456789",
         "Content-Type: text/html; charset=utf-8\r\nCross-Origin-Embedder-Policy: require-corp\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\nContent-Length: 10\r\nConnection: close\r\n\r\n",
         ""},
    };
    for (const ResponseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        send_all(fd, std::string(c.method) + " /q HTTP/1.0\r\n\r\n");
        Requests requests;
        HttpServerRequest *r = tick_until_request(requests);
        ASSERT_NE(r, nullptr);
        requests.list.pop_back();
        httpserver_respond(r, c.status, c.headers.data(), static_cast<uint32_t>(c.headers.size()), c.body.data(),
                           c.body.size());
        const std::string answer = read_until_closed(fd);
        const std::string status_line = "HTTP/1.0 " + std::to_string(c.status) +
                                        (c.status < 400 ? " happy face" : " sad face") + "\r\n";
        ASSERT_EQ(answer.rfind(status_line, 0), 0u) << answer;
        const size_t server_end = answer.find("\r\n", status_line.size());
        ASSERT_NE(server_end, std::string::npos);
        const std::string server_line = answer.substr(status_line.size(), server_end - status_line.size());
        EXPECT_EQ(server_line.rfind("Server: marrowlark-httpd/", 0), 0u);
        EXPECT_EQ(server_line.size(), std::string("Server: marrowlark-httpd/").size() + 40) << server_line;
        EXPECT_EQ(answer.substr(server_end + 2), c.expected_head + c.expected_body);
        close(fd);
    }
}

TEST_F(HttpServerTest, AnswerToAGoneConnectionOrASecondAnswerSendsNothing) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.0\r\n\r\n");
    Requests requests;
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    requests.list.pop_back();
    close(fd);
    // The peer is gone; the answer fails to send and the connection ends quietly.
    httpserver_respond(r, 200, nullptr, 0, "x", 1);
    Requests none;
    tick_collect(none, 20);
    EXPECT_TRUE(none.list.empty());
}

TEST_F(HttpServerTest, ShutdownAnswersPendingRequestsWith503) {
    const int waiting = connect_to(port_);
    ASSERT_GE(waiting, 0);
    send_all(waiting, "GET /pending HTTP/1.0\r\n\r\n");
    Requests requests;
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    requests.list.pop_back();
    // A second request arrives only during shutdown.
    const int late = connect_to(port_);
    ASSERT_GE(late, 0);
    tick_collect(requests, 2);
    send_all(late, "GET /late HTTP/1.0\r\n\r\n");
    httpserver_quit();
    for (int fd : {waiting, late}) {
        char buffer[4096];
        std::string got;
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got.rfind("HTTP/1.0 503 sad face\r\n", 0), 0u) << got;
        EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(got.find("\r\n\r\nThis server is shutting down, sorry.\n"), std::string::npos);
        close(fd);
    }
    EXPECT_EQ(r->connection, nullptr) << "the held request still points at its freed connection";
    httpserver_free_request(r);  // its connection is gone: nothing happens but the free
}

TEST_F(HttpServerTest, StalledClientIsDroppedAfterTheTimeOut) {
    httpserver_set_stall_timeout(150);
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.0\r\n");  // and then nothing
    bool closed = false;
    read_until_closed(fd, &closed, 3000);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(has_message(log_.take_messages(), "127.0.0.1 appears to have stalled out, dropping."));
    close(fd);
}

TEST_F(HttpServerTest, IPv6LoopbackClientIsServedToo) {
    const int fd = connect_to(port_, "::1");
    if (fd < 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    send_all(fd, "GET / HTTP/1.0\r\n\r\n");
    Requests requests;
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->address, "::1");
    close(fd);
}

// The command-line curl as a client: a multipart form POST and a HEAD.
TEST_F(HttpServerTest, CurlClientIsServed) {
    if (access("/usr/bin/curl", X_OK) != 0) {
        GTEST_SKIP() << "curl is not installed";
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    {
        mlk_test::Process curl({"/usr/bin/curl", "-s", "-F", "name=Ada", base + "/form"});
        Requests requests;
        HttpServerRequest *r = tick_until_request(requests, 10000);
        ASSERT_NE(r, nullptr);
        requests.list.pop_back();
        EXPECT_STREQ(r->method, "POST");
        EXPECT_STREQ(r->uri, "/form");
        const std::string body(reinterpret_cast<const char *>(r->body), r->body_length);
        EXPECT_NE(body.find("name=\"name\"\r\n\r\nAda\r\n"), std::string::npos) << body;
        const char *headers[] = {"Content-Type: text/plain"};
        httpserver_respond(r, 200, headers, 1, "ok", 2);
        Requests none;
        for (int i = 0; i < 500 && curl.running(); ++i) {
            tick_collect(none, 1);
        }
        EXPECT_EQ(curl.wait_exit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(curl.out(), "ok");
    }
    {
        mlk_test::Process curl({"/usr/bin/curl", "-s", "-I", base + "/head"});
        Requests requests;
        HttpServerRequest *r = tick_until_request(requests, 10000);
        ASSERT_NE(r, nullptr);
        requests.list.pop_back();
        EXPECT_STREQ(r->method, "HEAD");
        httpserver_respond(r, 404, nullptr, 0, "missing", 7);
        Requests none;
        for (int i = 0; i < 500 && curl.running(); ++i) {
            tick_collect(none, 1);
        }
        EXPECT_EQ(curl.wait_exit(std::chrono::seconds(10)), 0);
        EXPECT_EQ(curl.out().rfind("HTTP/1.0 404 sad face\r\n", 0), 0u) << curl.out();
        EXPECT_NE(curl.out().find("Content-Length: 7\r\n"), std::string::npos);
    }
}

int open_descriptor_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

TEST_F(HttpServerTest, InitTwiceKeepsOneSetOfListeners) {
    const int before = open_descriptor_count();
    ASSERT_EQ(httpserver_init(0), 1);
    EXPECT_EQ(open_descriptor_count(), before);
    const uint16_t port = httpserver_port();
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.0\r\n\r\n");
    Requests requests;
    EXPECT_NE(tick_until_request(requests), nullptr);
    close(fd);
}

TEST_F(HttpServerTest, AcceptFailureLeavesTheListenerOpen) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /after HTTP/1.0\r\n\r\n");
    // No descriptor left for accept(): EMFILE.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    Requests requests;
    tick_collect(requests, 3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(requests.list.empty());
    EXPECT_TRUE(has_message(log_.take_messages(), "Error in accept()! Will retry."));
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->uri, "/after");
    close(fd);
}

// The local addresses `ss` lists as listening on the port.
std::vector<std::string> listening_addresses(uint16_t port) {
    std::vector<std::string> out;
    FILE *p = popen("ss -ltnH", "r");
    if (!p) {
        return out;
    }
    char line[512];
    const std::string suffix = ":" + std::to_string(port);
    while (fgets(line, sizeof line, p)) {
        char state[32], local[256], peer[256];
        unsigned recvq = 0, sendq = 0;
        if (sscanf(line, "%31s %u %u %255s %255s", state, &recvq, &sendq, local, peer) == 5) {
            const std::string l = local;
            if (l.size() > suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0) {
                out.push_back(l.substr(0, l.size() - suffix.size()));
            }
        }
    }
    pclose(p);
    return out;
}

TEST_F(HttpServerTest, ListensOnLoopbackOnlyByDefault) {
    const std::vector<std::string> addresses = listening_addresses(port_);
    ASSERT_FALSE(addresses.empty());
    for (const std::string &a : addresses) {
        EXPECT_TRUE(a == "127.0.0.1" || a == "[::1]") << a;
    }
}

TEST(HttpServerListenAll, CvarOpensEveryInterface) {
    mlk_test::LogScope log;
    ASSERT_EQ(cvar_init(), 1);
    ASSERT_EQ(httpserver_register_cvars(), 1);
    ASSERT_EQ(cvar_set("devserver.listen_all", "true"), 1);
    ASSERT_EQ(httpserver_init(0), 1);
    const std::vector<std::string> addresses = listening_addresses(httpserver_port());
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_TRUE(addresses[0] == "*" || addresses[0] == "[::]" || addresses[0] == "0.0.0.0") << addresses[0];
    // An IPv4 client of the dual-stack socket is named by its plain address.
    const int fd = connect_to(httpserver_port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.0\r\n\r\n");
    Requests requests;
    HttpServerRequest *r = tick_until_request(requests);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->address, "127.0.0.1");
    close(fd);
    httpserver_quit();
    cvar_set("devserver.listen_all", "false");
    cvar_quit();
}

TEST(HttpServerParser, HeaderLinesSplitSafely) {
    struct Case {
        const char *line;
        const char *name;
        const char *value;
    };
    const Case cases[] = {
        {"Host: localhost", "Host", "localhost"},
        {"X-Empty:", "X-Empty", ""},
        {"X-Tight:value", "X-Tight", "value"},
        {"NoColon", "NoColon", ""},
        {":", "", ""},
        {"A: b: c", "A", "b: c"},
    };
    for (const Case &c : cases) {
        size_t name_length = 0;
        const char *value = nullptr;
        httpserver_split_header(c.line, &name_length, &value);
        EXPECT_EQ(std::string(c.line, name_length), c.name) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

TEST(HttpServerParser, EveryFragmentationGivesTheSameRequest) {
    const std::string bytes = "PUT /f HTTP/1.0\r\nA: 1\nContent-Length: 3\r\n\r\nabcZZ";
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        HttpServerConnection *c = httpserver_parser_create();
        ASSERT_NE(c, nullptr);
        HttpServerRequest *r = nullptr;
        int result = httpserver_parser_feed(c, bytes.data(), cut, &r);
        if (result == 0) {
            result = httpserver_parser_feed(c, bytes.data() + cut, bytes.size() - cut, &r);
        }
        ASSERT_EQ(result, 1) << cut;
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->method, "PUT");
        EXPECT_STREQ(r->uri, "/f");
        ASSERT_EQ(r->header_count, 2u);
        EXPECT_STREQ(r->headers[0], "A: 1");
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->body), r->body_length), "abc");
        httpserver_free_request(r);
        httpserver_parser_destroy(c);
    }
}

}  // namespace

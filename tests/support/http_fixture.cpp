#include "tests/support/http_fixture.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace mlk_test {

namespace {

// Loops because send may write only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Returns false on an error or a zero-byte send.
bool send_text(int fd, const std::string &text) {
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

}  // namespace

// Each byte goes through unsigned char so bytes above 127 are not passed to SDL_tolower as
// negative values.
std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(SDL_tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

struct FixtureServer::Received {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
};

namespace {

// Receives until the blank line ends the head, however many recv calls that takes. Bytes read past
// the head start the body, and Content-Length, matched in any case, says how many more to wait
// for. Without that header the body is just what arrived with the head. Returns false when the
// peer closes or errors first.
bool read_request(int fd, std::string *method, std::string *target, std::vector<std::string> *headers,
                  std::string *body) {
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
    *method = request_line.substr(0, request_line.find(' '));
    *target = request_line.substr(method->size() + 1, request_line.rfind(' ') - method->size() - 1);
    size_t content_length = 0;
    // pos always points at the "\r\n" before a header line. For head "GET / HTTP/1.1\r\nA: 1", pos
    // is 14, next is npos and the line is "A: 1".
    while (pos != std::string::npos && pos < head.size()) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        headers->push_back(line);
        if (lower(line).rfind("content-length:", 0) == 0) {
            // 15 is the length of "content-length:"; stoul skips the spaces after the colon.
            content_length = std::stoul(line.substr(15));
        }
        pos = next;
    }
    *body = data.substr(head_end + 4);
    while (body->size() < content_length) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        body->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

FixtureServer::FixtureServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // SO_REUSEADDR lets a later server bind even while earlier connections linger.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays 0 from the zeroed struct, so the kernel picks a free port and getsockname
    // reads it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
    port_ = ntohs(a.sin_port);
    listen(listener_, 16);
    // The thread starts only after port_ is set, so url() is usable as soon as the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
}

FixtureServer::~FixtureServer() {
    stop_ = true;
    // stop_ is set before shutdown so that run, woken by the failing accept, returns instead of
    // retrying.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    // Workers are joined after the acceptor because only run appends to workers_. Once thread_ has
    // ended, the vector no longer changes.
    for (std::thread &t : workers_) {
        t.join();
    }
}

std::string FixtureServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int FixtureServer::hits(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts 0 for a path never requested, so an unseen path reports 0 hits.
    return hits_[path];
}

void FixtureServer::run() {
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

void FixtureServer::serve(int fd) {
    Received r;
    if (read_request(fd, &r.method, &r.target, &r.headers, &r.body)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counts the target exactly as sent, so "/hello?x" is counted apart from "/hello" and
            // gets the 404 answer.
            ++hits_[r.target];
        }
        answer(fd, r);
    }
    close(fd);
}

void FixtureServer::answer(int fd, const Received &r) {
    const std::string close_line = "Connection: close\r\n";
    if (r.target == "/hello") {
        // HEAD receives the same head, including Content-Length 10, but no body bytes.
        send_text(fd, "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 10\r\n" + close_line + "\r\n" +
                          (r.method == "HEAD" ? "" : "0123456789"));
    } else if (r.target == "/redirect") {
        send_text(fd, "HTTP/1.1 302 Found\r\nLocation: /hello\r\nX-Hidden: yes\r\nContent-Length: 0\r\n" + close_line +
                          "\r\n");
    } else if (r.target == "/loop") {
        send_text(fd, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n" + close_line + "\r\n");
    } else if (r.target == "/echo") {
        // The echo body is the method, each header line, a blank line, then the request body,
        // separated by '\n'.
        std::string body = r.method + "\n";
        for (const std::string &h : r.headers) {
            body += h + "\n";
        }
        body += "\n" + r.body;
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n" + close_line + "\r\n" + body);
    } else if (r.target == "/slow") {
        send_text(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + close_line + "\r\n");
        // 200 chunks at 25 ms each take about 5 seconds. Checking stop_ lets the destructor end
        // the stream early, and a failed send returns without the closing zero-size chunk.
        for (int i = 0; i < 200 && !stop_; ++i) {
            if (!send_text(fd, "5\r\nchunk\r\n")) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        send_text(fd, "0\r\n\r\n");
    } else {
        send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + close_line + "\r\n");
    }
}

// Binds port 0 to have one chosen, then closes the socket, so the port is free at that moment.
uint16_t free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

RawResponse raw_exchange(const std::string &ip, uint16_t port, const std::string &request) {
    RawResponse r;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A 15-second receive timeout makes recv fail, ending the read loop, if the server stays
    // silent.
    timeval tv{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = got.find("\r\n\r\n");
    // Only an "HTTP/1.0 " status line is accepted. The status is read from characters 9 to 11:
    // "HTTP/1.0 404 Not Found" gives 404.
    if (got.rfind("HTTP/1.0 ", 0) != 0 || end == std::string::npos) {
        return r;
    }
    r.status = std::stoi(got.substr(9, 3));
    r.head = got.substr(0, end);
    // The body is everything after the blank line, with no chunk or length decoding.
    r.body = got.substr(end + 4);
    return r;
}

}  // namespace mlk_test

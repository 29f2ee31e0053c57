// A small HTTP/1.1 server for client tests, on 127.0.0.1 and an ephemeral
// port, one thread per connection, no keep-alive. Paths: /hello (200, two
// headers, a 10-byte body; HEAD without it), /redirect (302 to /hello),
// /loop (302 to itself), /echo (the request's method, header lines and body
// as text), /slow (a chunked body of one chunk every 25 ms for 5 seconds).
#ifndef MLK_TESTS_SUPPORT_HTTP_FIXTURE_H
#define MLK_TESTS_SUPPORT_HTTP_FIXTURE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mlk_test {

std::string lower(std::string s);

// A port on 127.0.0.1 that nothing listens on right now.
uint16_t free_loopback_port();

// What a server answered one raw request with; status 0 when it did not answer
// with an HTTP/1.0 status line and a blank line after the head.
struct RawResponse {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends one raw request to ip:port and reads the answer until the server
// closes (15 s at most between reads).
RawResponse raw_exchange(const std::string &ip, uint16_t port, const std::string &request);

class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;
    std::string url(const std::string &path) const;
    // How many requests for the path arrived.
    int hits(const std::string &path);

private:
    struct Received;
    void run();
    void serve(int fd);
    void answer(int fd, const Received &r);

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
};

}  // namespace mlk_test

#endif

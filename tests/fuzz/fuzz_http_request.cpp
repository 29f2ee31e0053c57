// Arbitrary bytes as what a peer sends the development server, cut into two
// fragments at a place the first byte picks. The parser may complete a
// request, ask for more or drop the connection, but every text it hands out
// lies inside the received bytes and ends in its terminator, and a header
// line splits into parts inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/httpserver.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_text(const HttpServerConnection *c, const char *text) {
    check(text != nullptr);
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    check(p >= c->buffer && p < c->buffer + c->buffer_size);
    const size_t length = strlen(text);
    check(p + length < c->buffer + c->buffer_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t cut = size > 1 ? data[0] % size : 0;
    const uint8_t *bytes = data + 1;
    const size_t length = size - 1;
    HttpServerConnection *c = httpserver_parser_create();
    if (!c) {
        return 0;
    }
    HttpServerRequest *request = nullptr;
    const size_t first = cut < length ? cut : length;
    int result = httpserver_parser_feed(c, bytes, first, &request);
    if (result == 0) {
        result = httpserver_parser_feed(c, bytes + first, length - first, &request);
    }
    check(result >= -1 && result <= 1);
    check((result == 1) == (request != nullptr));
    if (request) {
        check_text(c, request->method);
        check_text(c, request->uri);
        check(request->body >= c->buffer);
        check(request->body + request->body_length <= c->buffer + c->buffer_size);
        check(request->body_length <= HTTPSERVER_MAX_REQUEST);
        for (uint32_t i = 0; i < request->header_count; ++i) {
            check_text(c, request->headers[i]);
            size_t name_length = 0;
            const char *value = nullptr;
            httpserver_split_header(request->headers[i], &name_length, &value);
            check(name_length <= strlen(request->headers[i]));
            check(value >= request->headers[i] && value <= request->headers[i] + strlen(request->headers[i]));
        }
        httpserver_free_request(request);
    }
    httpserver_parser_destroy(c);
    return 0;
}

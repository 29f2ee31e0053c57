/*
 * Runs a small non-blocking HTTP/1.0 server for development. httpserver_tick accepts at most one
 * new connection per listener, then moves every connection one step through a state machine:
 * reading headers, reading the body, awaiting the caller's answer, sending, closing, and finally
 * being freed. Completed requests are handed back as a linked list; the caller answers each with
 * httpserver_respond or drops it with httpserver_free_request, and both free the record. All state
 * lives in one file-level Server record. The httpserver_parser_* functions run the same parser
 * over bytes from memory, using a connection that has no socket.
 */
#include "net/httpserver.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cvar.h"
#include "config/log.h"
#include "net/http.h"

// Build identifier text placed in the Server response header.
extern "C" const char mlk_build_id[];

namespace {

const char *const kSub = "HTTPServer";

// Process-wide server state. listeners holds descriptors used from the front, -1 when unused.
// running is set only after a successful init. connections is a singly linked list with the newest
// connection first. stall_timeout is in milliseconds and is applied by touch. accept_log_counter
// is what log_limited uses to throttle repeated accept errors.
struct Server {
    int listeners[HTTPSERVER_MAX_LISTENERS];
    int listener_count;
    int running;
    HttpServerConnection *connections;
    uint64_t stall_timeout;
    uint32_t accept_log_counter;
};

Server server = {{-1, -1, -1, -1}, 0, 0, nullptr, HTTPSERVER_STALL_TIMEOUT_MS, 0};
// Backing store for the devserver.listen_all cvar; it is read at init to choose every interface
// over loopback.
int32_t listen_all_cvar = 0;

// Both codes are checked because POSIX lets EAGAIN and EWOULDBLOCK be different values.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Adds O_NONBLOCK to the existing flags so that accept, recv and send return at once instead of
// stalling the tick.
bool make_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Each slot is set to -1 after closing so a later init or port query sees no stale descriptor.
void close_listeners(void) {
    for (int i = 0; i < server.listener_count; ++i) {
        if (server.listeners[i] >= 0) {
            close(server.listeners[i]);
        }
        server.listeners[i] = -1;
    }
    server.listener_count = 0;
}

// Opens one listening socket on the address; -1 on failure (logged).
int open_listener(const addrinfo *ai, bool v6only) {
    const int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
        log_error(kSub, "socket() didn't create a listen socket! Will try other options! (%s)", strerror(errno));
        return -1;
    }
    // The steps run in order and stop at the first failure. That failure's message is logged with
    // errno and the socket is closed; the caller may then try a later addrinfo entry.
    const char *failed = nullptr;
    const int one = 1;
    const int v6only_value = v6only ? 1 : 0;
    if (!make_nonblocking(fd)) {
        failed = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
    } else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        failed = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    } else if (ai->ai_family == AF_INET6 &&
               setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only_value, sizeof v6only_value) != 0) {
        // IPV6_V6ONLY is set only on IPv6 sockets: 0 gives one socket that also accepts IPv4
        // peers, and 1 keeps it to IPv6.
        failed = v6only ? "Failed to setsockopt(IPV6_V6ONLY, 1) the listen socket! Will try other options! (%s)"
                        : "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    } else if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        failed = "Failed to bind() the listen socket! Will try other options! (%s)";
    } else if (listen(fd, 5) != 0) {
        failed = "Failed to listen() on the listen socket! Will try other options! (%s)";
    }
    if (failed) {
        log_error(kSub, failed, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Resolves host (null: the wildcard address) for the family; null on failure.
addrinfo *resolve(const char *host, int family, const char *service, int *error) {
    addrinfo hints;
    SDL_zero(hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // A given host must be numeric, so no name lookup runs. A null host with AI_PASSIVE yields the
    // wildcard address. AI_NUMERICSERV requires the service to be digits.
    hints.ai_flags = AI_NUMERICSERV | (host ? AI_NUMERICHOST : AI_PASSIVE);
    addrinfo *result = nullptr;
    *error = getaddrinfo(host, service, &hints, &result);
    return *error == 0 ? result : nullptr;
}

// Every interface: one dual-stack IPv6 socket, or IPv4 when IPv6 is missing.
bool listen_everywhere(const char *service) {
    int error = 0;
    // The IPv6 wildcard is tried first; IPv4 is resolved only if getaddrinfo fails for IPv6.
    addrinfo *list = resolve(nullptr, AF_INET6, service, &error);
    if (!list) {
        list = resolve(nullptr, AF_INET, service, &error);
    }
    if (!list) {
        log_error(kSub, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(error));
        return false;
    }
    // Only the first entry that opens is kept, so this path produces at most one listener.
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        const int fd = open_listener(ai, false);
        if (fd >= 0) {
            server.listeners[server.listener_count++] = fd;
            break;
        }
    }
    freeaddrinfo(list);
    return server.listener_count > 0;
}

// Loopback only: 127.0.0.1 and ::1 on their own sockets (either may be missing).
bool listen_loopback(char *service, size_t service_capacity) {
    static const struct {
        const char *host;
        int family;
    } kLoopback[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
    // Each family gets its own socket with IPV6_V6ONLY set. A family that does not resolve or bind
    // is skipped, and success needs only one of them.
    for (const auto &entry : kLoopback) {
        int error = 0;
        addrinfo *list = resolve(entry.host, entry.family, service, &error);
        if (!list) {
            log_debug(kSub, "No %s to bind to (%s).", entry.host, gai_strerror(error));
            continue;
        }
        for (const addrinfo *ai = list; ai && server.listener_count < HTTPSERVER_MAX_LISTENERS; ai = ai->ai_next) {
            const int fd = open_listener(ai, true);
            if (fd >= 0) {
                server.listeners[server.listener_count++] = fd;
                // Port 0 picks a port: the second address takes the same one.
                SDL_snprintf(service, service_capacity, "%u", static_cast<unsigned>(httpserver_port()));
                break;
            }
        }
        freeaddrinfo(list);
    }
    return server.listener_count > 0;
}

uint64_t now_ms(void) { return SDL_GetTicks64(); }

// Pushes the stall deadline forward from now. It is called on accept and whenever bytes move, so
// drop_if_stalled fires only after stall_timeout ms with no progress.
void touch(HttpServerConnection *c) { c->deadline = now_ms() + server.stall_timeout; }

bool starts_with_nocase(const char *text, size_t length, const char *prefix) {
    const size_t n = SDL_strlen(prefix);
    return length >= n && SDL_strncasecmp(text, prefix, n) == 0;
}

// The server writes these itself; a caller's own are dropped.
bool header_is_the_servers(const char *h, size_t length) {
    // Matched by case-insensitive prefix, so a caller's "connection: keep-alive" is dropped too.
    return starts_with_nocase(h, length, "Content-Length:") || starts_with_nocase(h, length, "Connection:");
}

// Content-Length value: optional blanks, digits only, optional blanks; false
// for anything else or a value beyond 64 bits.
bool parse_content_length(const char *text, size_t length, uint64_t *out) {
    // Examples: " 42\t" gives 42. "4 2" ends the digits at the blank, skips it, finds '2' left
    // over and returns false. "" and "-1" fail the first-digit test.
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i == length || text[i] < '0' || text[i] > '9') {
        return false;
    }
    uint64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checks before multiplying whether value*10+digit would pass UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    while (i < length && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i != length) {
        return false;
    }
    *out = value;
    return true;
}

// Cuts the complete request in the buffer into a request record; null when
// the connection is to be dropped (state set, logged).
HttpServerRequest *complete_request(HttpServerConnection *c) {
    c->buffer[c->buffer_pos] = 0;  // the reader always keeps one byte spare
    c->state = HTTPSERVER_STATE_AWAITING_RESPONSE;
    // header_lines also counts the request line, so lines slots always hold every header. The
    // extra zeroed slot from calloc keeps the headers array null-terminated.
    const size_t lines = c->header_lines > 0 ? static_cast<size_t>(c->header_lines) : 0;
    auto *request = static_cast<HttpServerRequest *>(
        SDL_calloc(1, sizeof(HttpServerRequest) + (lines + 1) * sizeof(const char *)));
    if (!request) {
        log_error(kSub, "Out of memory allocating a HttpServerRequest!");
        c->state = HTTPSERVER_STATE_CLOSING;
        return nullptr;
    }
    // The header pointer array sits directly after the record in the same allocation, so freeing
    // the record frees both.
    request->headers = reinterpret_cast<const char **>(request + 1);
    // Lines are cut in place: each '\n', and a '\r' before it, becomes 0. The method, URI, header
    // and body pointers all point into the connection's buffer and stay valid only while that
    // buffer is neither freed nor reallocated.
    char *text = reinterpret_cast<char *>(c->buffer);
    const uint64_t end = c->request_size;
    uint64_t pos = 0;
    const char *request_line = nullptr;
    uint64_t body_offset = end;
    while (pos < end) {
        char *line = text + pos;
        char *lf = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - pos)));
        if (!lf) {
            break;  // cannot happen: the header end was found before
        }
        *lf = 0;
        if (lf > line && lf[-1] == '\r') {
            lf[-1] = 0;
        }
        pos = static_cast<uint64_t>(lf - text) + 1;
        if (!request_line) {
            request_line = line;
            if (*line == 0) {
                body_offset = pos;  // an empty request line ends the headers at once
                break;
            }
        } else if (*line == 0) {
            body_offset = pos;
            break;
        } else if (request->header_count < lines) {
            request->headers[request->header_count++] = line;
        }
    }
    // The body is what lies between the blank line and request_size.
    request->body = c->buffer + body_offset;
    request->body_length = end - body_offset;
    // The request line is split at its first two spaces: "GET /x HTTP/1.0" yields method "GET" and
    // uri "/x", and the version text is cut off. A line without any space drops the connection.
    char *space = request_line ? SDL_strchr(const_cast<char *>(request_line), ' ') : nullptr;
    if (!space) {
        log_error(kSub, "%s sent a bogus request line, dropping.", c->address);
        SDL_free(request);
        c->state = HTTPSERVER_STATE_CLOSING;
        return nullptr;
    }
    *space = 0;
    request->method = request_line;
    request->uri = space + 1;
    if (char *version = SDL_strchr(space + 1, ' ')) {
        *version = 0;
    }
    // Remembered so that build_response sends the headers and Content-Length but no body bytes.
    c->is_head = SDL_strcasecmp(request->method, "HEAD") == 0 ? 1 : 0;
    request->connection = c;
    request->address = c->address;
    c->request = request;
    return request;
}

// After new bytes arrived: finds the end of the headers and completes the
// request once every byte is there. Returns the completed request or null.
HttpServerRequest *bytes_arrived(HttpServerConnection *c) {
    // In the body phase only the byte count matters, because the headers were already measured.
    if (c->state == HTTPSERVER_STATE_READING_BODY) {
        return c->buffer_pos >= c->request_size ? complete_request(c) : nullptr;
    }
    const char *text = reinterpret_cast<const char *>(c->buffer);
    const uint64_t n = c->buffer_pos;
    uint64_t line_start = 0;
    int32_t lines = 0;
    uint64_t end = 0;
    bool found = false;
    // First pass: the end of the headers is the first empty line, either a bare "\n" or "\r\n".
    // end is the index of its '\n', and lines counts the lines before it, request line included.
    for (uint64_t i = 0; i < n; ++i) {
        if (text[i] != '\n') {
            continue;
        }
        const uint64_t length = i - line_start;
        if (length == 0 || (length == 1 && text[line_start] == '\r')) {
            end = i;
            found = true;
            break;
        }
        ++lines;
        line_start = i + 1;
    }
    if (!found) {
        return nullptr;
    }
    c->header_lines = lines;
    uint64_t body_length = 0;
    bool have_length = false;
    line_start = 0;
    // Second pass over the same lines. Content-Length is looked for only in headers, since l == 0
    // is the request line. A repeated or unparsable value drops the connection, and line+15 skips
    // the 15 characters of "Content-Length:".
    for (int32_t l = 0; l < lines; ++l) {
        const char *line = text + line_start;
        const char *lf = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line_start)));
        size_t length = static_cast<size_t>(lf - line);
        line_start = static_cast<uint64_t>(lf - text) + 1;
        if (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        if (l == 0 || !starts_with_nocase(line, length, "Content-Length:")) {
            continue;
        }
        if (have_length) {
            log_error(kSub, "%s sent more than one Content-Length header! Dropping.", c->address);
            c->state = HTTPSERVER_STATE_CLOSING;
            return nullptr;
        }
        if (!parse_content_length(line + 15, length - 15, &body_length)) {
            log_error(kSub, "%s sent a bogus Content-Length! Dropping.", c->address);
            c->state = HTTPSERVER_STATE_CLOSING;
            return nullptr;
        }
        have_length = true;
    }
    // body_length is tested alone first so the sum cannot wrap. Example: for "GET /
    // HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello" the blank line's '\n' is at index 36, so
    // request_size is 5 + 36 + 1 = 42, exactly the bytes sent.
    if (body_length > HTTPSERVER_MAX_REQUEST || body_length + end + 1 > HTTPSERVER_MAX_REQUEST) {
        log_error(kSub, "%s wants to send too much data! Dropping.", c->address);
        c->state = HTTPSERVER_STATE_CLOSING;
        return nullptr;
    }
    c->request_size = body_length + end + 1;
    c->state = HTTPSERVER_STATE_READING_BODY;
    // Headers and body may arrive in a single read, so completion is checked straight away.
    return c->buffer_pos >= c->request_size ? complete_request(c) : nullptr;
}

// Makes room for at least one more byte to read plus the spare terminator
// byte; false (state 4, logged) when the limit or memory runs out.
bool make_room(HttpServerConnection *c) {
    // Counted in bytes received, not capacity: the buffer may grow past the
    // limit by one step while the last bytes of a legal request arrive.
    if (c->state == HTTPSERVER_STATE_READING_HEADERS && c->buffer_pos >= HTTPSERVER_MAX_REQUEST) {
        log_error(kSub, "%s is sending too much data, dropping.", c->address);
        c->state = HTTPSERVER_STATE_CLOSING;
        return false;
    }
    // Grows by one step whenever less than a step is free. recv is therefore always offered a
    // sizeable chunk, and one byte stays free for complete_request's terminator.
    if (c->buffer_size - c->buffer_pos < HTTPSERVER_BUFFER_STEP) {
        auto *grown = static_cast<uint8_t *>(SDL_realloc(c->buffer, c->buffer_size + HTTPSERVER_BUFFER_STEP));
        if (!grown) {
            log_error(kSub, "%s out of memory on read, dropping.", c->address);
            c->state = HTTPSERVER_STATE_CLOSING;
            return false;
        }
        c->buffer = grown;
        c->buffer_size += HTTPSERVER_BUFFER_STEP;
    }
    return true;
}

// Called only when a read or write would block, so a peer that keeps making progress never trips
// it.
void drop_if_stalled(HttpServerConnection *c) {
    if (now_ms() >= c->deadline) {
        log_error(kSub, "%s appears to have stalled out, dropping.", c->address);
        c->state = HTTPSERVER_STATE_CLOSING;
    }
}

// Makes one non-blocking recv per tick and returns a request only when this read completed it.
HttpServerRequest *read_step(HttpServerConnection *c) {
    if (!make_room(c)) {
        return nullptr;
    }
    // One byte less than the free space, kept for the 0 that complete_request writes after the
    // data.
    const size_t space = static_cast<size_t>(c->buffer_size - c->buffer_pos - 1);
    const ssize_t got = recv(c->socket, c->buffer + c->buffer_pos, space, 0);
    // A zero-byte read means the peer shut down its side.
    if (got == 0) {
        log_error(kSub, "%s appears to have dropped us.", c->address);
        c->state = HTTPSERVER_STATE_CLOSING;
        return nullptr;
    }
    if (got < 0) {
        if (would_block(errno) || errno == EINTR) {
            drop_if_stalled(c);
        } else {
            log_error(kSub, "%s socket read error (%s), dropping.", c->address, strerror(errno));
            c->state = HTTPSERVER_STATE_CLOSING;
        }
        return nullptr;
    }
    log_spam(kSub, "Read %d more bytes from %s.", static_cast<int>(got), c->address);
    touch(c);
    c->buffer_pos += static_cast<uint64_t>(got);
    return bytes_arrived(c);
}

// The buffer holds the whole response from build_response, and buffer_pos counts the bytes already
// sent. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. A zero return changes nothing and
// is retried on the next tick.
void write_step(HttpServerConnection *c) {
    const ssize_t sent = send(c->socket, c->buffer + c->buffer_pos,
                              static_cast<size_t>(c->buffer_size - c->buffer_pos), MSG_NOSIGNAL);
    if (sent > 0) {
        log_spam(kSub, "Wrote %d more bytes to %s.", static_cast<int>(sent), c->address);
        touch(c);
        c->buffer_pos += static_cast<uint64_t>(sent);
        if (c->buffer_pos >= c->buffer_size) {
            log_spam(kSub, "We've written the whole response to %s! Moving to close.", c->address);
            c->state = HTTPSERVER_STATE_CLOSING;
        }
    } else if (sent < 0) {
        if (would_block(errno) || errno == EINTR) {
            drop_if_stalled(c);
        } else {
            log_error(kSub, "%s socket write error (%s), dropping.", c->address, strerror(errno));
            c->state = HTTPSERVER_STATE_CLOSING;
        }
    }
}

// Treats EINTR as closed. The socket is set to -1 in every case so free_connection does not close
// it again. Freeing happens on a later tick, which sees the CLOSED state.
void close_step(HttpServerConnection *c) {
    if (c->socket >= 0) {
        if (close(c->socket) != 0 && errno != EINTR) {
            log_error(kSub, "Error closing socket for %s: %s", c->address, strerror(errno));
        } else {
            log_spam(kSub, "Socket closed for %s.", c->address);
        }
        c->socket = -1;
    }
    c->state = HTTPSERVER_STATE_CLOSED;
}

// Unlinking from server.connections is the caller's job; this only releases the memory and any
// socket still open.
void free_connection(HttpServerConnection *c) {
    if (c->request) {
        c->request->connection = nullptr;  // a request still held by the caller answers nothing
    }
    if (c->socket >= 0) {
        close(c->socket);
    }
    SDL_free(c->buffer);
    SDL_free(c);
}

// Linear check that a connection is still in the list before httpserver_respond writes into it.
bool is_live(const HttpServerConnection *c) {
    for (const HttpServerConnection *i = server.connections; i; i = i->next) {
        if (i == c) {
            return true;
        }
    }
    return false;
}

// Accepts at most one connection per listener per call. An empty backlog shows up as a would-block
// error and is not logged.
void accept_one(int listener) {
    sockaddr_storage peer;
    socklen_t peer_length = sizeof peer;
    const int fd = accept(listener, reinterpret_cast<sockaddr *>(&peer), &peer_length);
    if (fd < 0) {
        if (!would_block(errno)) {
            // Out of descriptors, a connection aborted before we took it, a
            // signal: all pass. The listener stays; the next tick tries again.
            log_limited(&server.accept_log_counter, kSub, LOG_LEVEL_ERROR, "Error in accept()! Will retry. (%s)",
                        strerror(errno));
        }
        return;
    }
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&peer), peer_length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        SDL_strlcpy(host, "???", sizeof host);
    }
    const char *address = SDL_strncasecmp(host, "::ffff:", 7) == 0 ? host + 7 : host;
    log_debug(kSub, "New HTTP connection from %s!", address);
    if (!make_nonblocking(fd)) {
        log_error(kSub, "failed to make socket for %s non-blocking: %s", address, strerror(errno));
        close(fd);
        return;
    }
    auto *c = static_cast<HttpServerConnection *>(SDL_calloc(1, sizeof(HttpServerConnection)));
    if (!c) {
        log_error(kSub, "out of memory setting up new connection for %s", address);
        close(fd);
        return;
    }
    c->socket = fd;
    c->state = HTTPSERVER_STATE_READING_HEADERS;
    touch(c);
    SDL_strlcpy(c->address, address, sizeof c->address);
    // Copies no more than the peer field holds.
    SDL_memcpy(c->peer, &peer, SDL_min(sizeof c->peer, static_cast<size_t>(peer_length)));
    // New connections go to the front of the list.
    c->next = server.connections;
    server.connections = c;
}

// Writes the response into the connection's buffer and starts sending it.
void build_response(HttpServerConnection *c, int status, const char *const *headers, uint32_t header_count,
                    const void *body, uint64_t body_length) {
    // In any other state the connection is already answered, closing or still reading, so a
    // repeated call does nothing. httpserver_quit makes such calls on every connection.
    if (c->state != HTTPSERVER_STATE_AWAITING_RESPONSE) {
        return;
    }
    if (c->request) {
        // Answered (at shutdown, without the caller): the record the caller
        // still holds must not lead back to this connection once it is freed.
        c->request->connection = nullptr;
        c->request = nullptr;
    }
    bool has_content_type = false;
    uint64_t headers_size = 0;
    // First pass sizes the caller's headers: each kept line costs its length plus 2 for "\r\n".
    // Null entries and Content-Length or Connection lines are skipped in both passes, so the size
    // matches what is written.
    for (uint32_t i = 0; i < header_count; ++i) {
        const char *h = headers[i];
        if (!h) {
            continue;
        }
        const size_t length = SDL_strlen(h);
        if (header_is_the_servers(h, length)) {
            continue;
        }
        if (starts_with_nocase(h, length, "Content-Type:")) {
            has_content_type = true;
        }
        headers_size += length + 2;
    }
    // Statuses of 399 and below get one reason text, and anything above gets the other.
    const char *reason = status <= 399 ? "happy face" : "sad face";
    const char *default_type = has_content_type ? "" : "Content-Type: text/html; charset=utf-8\r\n";
    char head[512];
    const int head_length =
        SDL_snprintf(head, sizeof head,
                     "HTTP/1.0 %d %s\r\nServer: marrowlark-httpd/%s\r\n%sCross-Origin-Embedder-Policy: require-corp\r\n"
                     "Cross-Origin-Opener-Policy: same-origin\r\nContent-Length: %llu\r\nConnection: close\r\n",
                     status, reason, mlk_build_id, default_type, static_cast<unsigned long long>(body_length));
    // The fixed head must fit in 512 bytes. A truncated snprintf result is handled like an
    // allocation failure, and the connection is closed without a reply.
    if (head_length < 0 || static_cast<size_t>(head_length) >= sizeof head) {
        log_error(kSub, "Out of memory allocating response buffer!");
        c->state = HTTPSERVER_STATE_CLOSING;
        return;
    }
    // For HEAD, Content-Length still states body_length, but no body bytes are added.
    const uint64_t send_body = c->is_head ? 0 : body_length;
    // Example: a 150-byte head, one 39-byte header (41 with its line end), the closing "\r\n" and
    // a 37-byte body give 150 + 41 + 2 + 37 = 230 bytes.
    const uint64_t total = static_cast<uint64_t>(head_length) + headers_size + 2 + send_body;
    // The read buffer is reused and only ever grows. The total <= SIZE_MAX test keeps the size_t
    // cast from truncating where size_t is narrower than 64 bits.
    if (total > c->buffer_size) {
        auto *grown = total <= SIZE_MAX ? static_cast<uint8_t *>(SDL_realloc(c->buffer, static_cast<size_t>(total)))
                                        : nullptr;
        if (!grown) {
            log_error(kSub, "Out of memory allocating response buffer!");
            c->state = HTTPSERVER_STATE_CLOSING;
            return;
        }
        c->buffer = grown;
    }
    uint8_t *out = c->buffer;
    SDL_memcpy(out, head, static_cast<size_t>(head_length));
    out += head_length;
    for (uint32_t i = 0; i < header_count; ++i) {
        const char *h = headers[i];
        if (!h) {
            continue;
        }
        const size_t length = SDL_strlen(h);
        if (header_is_the_servers(h, length)) {
            continue;
        }
        SDL_memcpy(out, h, length);
        out += length;
        *out++ = '\r';
        *out++ = '\n';
    }
    *out++ = '\r';
    *out++ = '\n';
    if (send_body && body) {
        SDL_memcpy(out, body, static_cast<size_t>(send_body));
    }
    // From here buffer_size marks the end of the response rather than the allocation, and
    // write_step sends up to it.
    c->buffer_size = total;
    c->buffer_pos = 0;
    touch(c);
    c->state = HTTPSERVER_STATE_SENDING;
}

// The 503 reply given to requests still pending when httpserver_quit runs.
const char *const kShutdownHeaders[] = {"Content-Type: text/plain; charset=utf-8"};
const char kShutdownBody[] = "This server is shutting down, sorry.\n";

void answer_shutdown(HttpServerConnection *c) {
    build_response(c, 503, kShutdownHeaders, 1, kShutdownBody, sizeof kShutdownBody - 1);
}

}  // namespace

extern "C" {

int httpserver_register_cvars(void) {
    return cvar_register_bool("devserver.listen_all",
                              "Let the dev server listen on every network interface instead of loopback only",
                              &listen_all_cvar, 0);
}

// Returns 1 on success, or 0 with the SDL error set. Calling it again closes the old listeners
// first while existing connections are kept. ignore_sigpipe makes SIGPIPE ignored process-wide,
// alongside MSG_NOSIGNAL.
int httpserver_init(uint16_t port) {
    ignore_sigpipe();
    if (server.listener_count > 0) {
        log_info(kSub, "The server was listening already; reopening its sockets.");
        close_listeners();
    }
    char service[16];
    SDL_snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    // The cvar is read at each init, so a change takes effect only when the server is reopened.
    const bool everywhere = cvar_load_i32(&listen_all_cvar) != 0;
    const bool ok = everywhere ? listen_everywhere(service) : listen_loopback(service, sizeof service);
    if (!ok) {
        log_error(kSub, "Failed to create a listen socket on any reasonable interface.");
        SDL_SetError("Failed to create a listen socket on any reasonable interface.");
        return 0;
    }
    log_info(kSub, "Listening on port %u (%s).", static_cast<unsigned>(port),
             everywhere ? "every interface" : "loopback only");
    server.running = 1;
    return 1;
}

// Reads the bound port back from the first listener; this is how a caller learns the port chosen
// when init was given 0. Returns 0 when not listening or when the lookup fails.
uint16_t httpserver_port(void) {
    if (server.listener_count == 0) {
        return 0;
    }
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(server.listeners[0], reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
}

// True while listening, or while any connection still exists.
int httpserver_running(void) { return server.running || server.connections ? 1 : 0; }

// Zero restores the default. The new value applies only to deadlines set from then on.
void httpserver_set_stall_timeout(uint32_t milliseconds) {
    server.stall_timeout = milliseconds ? milliseconds : HTTPSERVER_STALL_TIMEOUT_MS;
}

// Each call accepts new connections, then moves every connection at most one step, so going from
// CLOSING to CLOSED to freed takes several ticks. Returned requests are chained through next,
// newest first, and each must reach httpserver_respond or httpserver_free_request.
HttpServerRequest *httpserver_tick(void) {
    for (int i = 0; i < server.listener_count; ++i) {
        accept_one(server.listeners[i]);
    }
    HttpServerRequest *completed = nullptr;
    // link points at the pointer that refers to c, so a CLOSED connection is unlinked by rewriting
    // *link without a previous-node pointer.
    HttpServerConnection **link = &server.connections;
    while (HttpServerConnection *c = *link) {
        switch (c->state) {
            case HTTPSERVER_STATE_READING_HEADERS:
            case HTTPSERVER_STATE_READING_BODY:
                if (HttpServerRequest *r = read_step(c)) {
                    r->next = completed;
                    completed = r;
                }
                break;
            case HTTPSERVER_STATE_SENDING:
                write_step(c);
                break;
            case HTTPSERVER_STATE_CLOSING:
                close_step(c);
                break;
            case HTTPSERVER_STATE_CLOSED:
                log_spam(kSub, "%s cleaned up.", c->address);
                *link = c->next;
                free_connection(c);
                // Skips advancing link, because *link already holds the next connection.
                continue;
            default:
                break;
        }
        link = &c->next;
    }
    return completed;
}

void httpserver_respond(HttpServerRequest *request, int status, const char *const *headers, uint32_t header_count,
                        const void *body, uint64_t body_length) {
    if (!request) {
        return;
    }
    HttpServerConnection *c = request->connection;
    // Answers only when the connection still exists and still belongs to this record. The headers
    // and body are copied into the connection's buffer. The record is freed in every case, so the
    // caller must not use it afterwards.
    if (c && is_live(c) && c->request == request) {
        build_response(c, status, headers, header_count, body, body_length);
    }
    SDL_free(request);
}

void httpserver_free_request(HttpServerRequest *request) {
    if (!request) {
        return;
    }
    // Drops a request without answering: a connection still waiting for this reply moves to
    // CLOSING and is closed with no response.
    HttpServerConnection *c = request->connection;
    if (c && c->request == request) {
        c->request = nullptr;
        if (c->state == HTTPSERVER_STATE_AWAITING_RESPONSE) {
            c->state = HTTPSERVER_STATE_CLOSING;
        }
    }
    SDL_free(request);
}

// Blocks with no timeout until a listener or connection socket is ready; sockets being sent on
// also wait for writability. Returns at once if there is nothing to watch or the array cannot be
// allocated.
void httpserver_wait(void) {
    size_t count = static_cast<size_t>(server.listener_count);
    for (HttpServerConnection *c = server.connections; c; c = c->next) {
        ++count;
    }
    if (count == 0) {
        return;
    }
    auto *fds = static_cast<pollfd *>(SDL_calloc(count, sizeof(pollfd)));
    if (!fds) {
        return;
    }
    size_t n = 0;
    for (int i = 0; i < server.listener_count; ++i) {
        fds[n].fd = server.listeners[i];
        fds[n++].events = POLLIN;
    }
    for (HttpServerConnection *c = server.connections; c; c = c->next) {
        fds[n].fd = c->socket;
        fds[n++].events = static_cast<short>(c->state == HTTPSERVER_STATE_SENDING ? (POLLIN | POLLOUT) : POLLIN);
    }
    poll(fds, static_cast<nfds_t>(n), -1);
    SDL_free(fds);
}

// Stops listening first so no new connections arrive, then keeps ticking. Requests that complete
// meanwhile, and those the caller still holds, get the 503 reply. Connections get about 300 ms,
// with 10 ms pauses, to flush; any left after that are freed and their sockets closed.
void httpserver_quit(void) {
    if (!server.running && !server.connections) {
        return;
    }
    close_listeners();
    const uint64_t start = now_ms();
    while (server.connections) {
        HttpServerRequest *requests = httpserver_tick();
        while (requests) {
            HttpServerRequest *next = requests->next;
            httpserver_respond(requests, 503, kShutdownHeaders, 1, kShutdownBody, sizeof kShutdownBody - 1);
            requests = next;
        }
        for (HttpServerConnection *c = server.connections; c; c = c->next) {
            answer_shutdown(c);
        }
        if (now_ms() - start >= 300) {
            while (HttpServerConnection *c = server.connections) {
                server.connections = c->next;
                free_connection(c);
            }
            break;
        }
        SDL_Delay(10);
    }
    server.connections = nullptr;
    server.running = 0;
}

// Example: "Host:  example" gives name_length 4 and value "example". A line with no colon gives
// its whole length as the name, and value points at its terminating 0.
void httpserver_split_header(const char *line, size_t *name_length, const char **value) {
    const char *colon = SDL_strchr(line, ':');
    if (!colon) {
        *name_length = SDL_strlen(line);
        *value = line + *name_length;
        return;
    }
    *name_length = static_cast<size_t>(colon - line);
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t') {
        ++v;
    }
    *value = v;
}

// A connection without a socket, for running the request parser over bytes from memory; the
// address "parser" names it in log lines. Null on allocation failure.
HttpServerConnection *httpserver_parser_create(void) {
    auto *c = static_cast<HttpServerConnection *>(SDL_calloc(1, sizeof(HttpServerConnection)));
    if (c) {
        c->socket = -1;
        SDL_strlcpy(c->address, "parser", sizeof c->address);
    }
    return c;
}

// Copies the input in pieces no larger than the free buffer space and runs the parser after each
// piece. Returns 1 with *request set at the first completed request, leaving later bytes of this
// call unread. Returns -1 once the parser has dropped the input, and 0 when more bytes are needed.
int httpserver_parser_feed(HttpServerConnection *c, const void *bytes, size_t length, HttpServerRequest **request) {
    *request = nullptr;
    const auto *in = static_cast<const uint8_t *>(bytes);
    while (length > 0) {
        // Relies on the states after READING_BODY comparing greater. Feeding more bytes after
        // completion returns 1 again with *request null; after a drop it returns -1.
        if (c->state > HTTPSERVER_STATE_READING_BODY) {
            return c->state == HTTPSERVER_STATE_AWAITING_RESPONSE ? 1 : -1;
        }
        if (!make_room(c)) {
            return -1;
        }
        const size_t space = static_cast<size_t>(c->buffer_size - c->buffer_pos - 1);
        const size_t n = SDL_min(space, length);
        SDL_memcpy(c->buffer + c->buffer_pos, in, n);
        c->buffer_pos += n;
        in += n;
        length -= n;
        if (HttpServerRequest *r = bytes_arrived(c)) {
            *request = r;
            return 1;
        }
    }
    // Reached when the last piece did not complete the request; a drop made inside bytes_arrived
    // is reported here.
    if (c->state == HTTPSERVER_STATE_CLOSING) {
        return -1;
    }
    return 0;
}

// A completed request obtained from the parser stays valid after this, but no longer points at the
// parser.
void httpserver_parser_destroy(HttpServerConnection *c) {
    if (c) {
        free_connection(c);
    }
}

}  // extern "C"

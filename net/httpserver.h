// The development HTTP server: a small non-blocking HTTP/1.0 server that the
// simulation tick advances once per frame. Every connection gets exactly one
// response ("Connection: close"). Log lines use the subsystem "HTTPServer".
#ifndef MLK_NET_HTTPSERVER_H
#define MLK_NET_HTTPSERVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A request (headers, blank line and body) may be at most this many bytes.
#define HTTPSERVER_MAX_REQUEST 524288u
// The read buffer grows in steps of this many bytes.
#define HTTPSERVER_BUFFER_STEP 1024u
// Milliseconds without a successful read or write after which a connection is dropped.
#define HTTPSERVER_STALL_TIMEOUT_MS 60000u
// How many listening sockets the server may hold (loopback listens on IPv4 and IPv6 apart).
#define HTTPSERVER_MAX_LISTENERS 4

enum {
    HTTPSERVER_STATE_READING_HEADERS = 0,
    HTTPSERVER_STATE_READING_BODY = 1,
    HTTPSERVER_STATE_AWAITING_RESPONSE = 2,
    HTTPSERVER_STATE_SENDING = 3,
    HTTPSERVER_STATE_CLOSING = 4,
    HTTPSERVER_STATE_CLOSED = 5,
};

struct HttpServerRequest;

typedef struct HttpServerConnection {
    struct HttpServerConnection *next;
    uint32_t state;
    int socket;               // -1 for a connection without a socket (the parser's own)
    uint8_t *buffer;          // request bytes while reading; response bytes while sending
    uint64_t buffer_size;     // capacity while reading; response length while sending
    uint64_t buffer_pos;      // bytes received while reading; bytes sent while sending
    uint64_t deadline;        // SDL_GetTicks64() after which a stalled connection is dropped
    int32_t header_lines;     // lines before the blank line, request line included
    uint64_t request_size;    // headers with the blank line plus the declared body length
    int32_t is_head;
    struct HttpServerRequest *request;  // the request handed out and not answered yet
    char address[64];
    uint8_t peer[128];
} HttpServerConnection;

typedef struct HttpServerRequest {
    struct HttpServerRequest *next;
    const char *method;
    const char *uri;
    const char **headers;     // header lines without their line ends
    uint32_t header_count;
    const uint8_t *body;
    uint64_t body_length;
    HttpServerConnection *connection;
    const char *address;
} HttpServerRequest;

// Registers "devserver.listen_all" (default false: listen on loopback only); 0 on failure.
int httpserver_register_cvars(void);
// Listens on the port: on 127.0.0.1 and ::1, or on every interface when the
// cvar "devserver.listen_all" is true. A second call closes the first
// listeners before opening new ones. 1 on success, 0 on failure (logged).
int httpserver_init(uint16_t port);
// The port the first listener is bound to (useful after listening on port 0); 0 when none.
uint16_t httpserver_port(void);
// 1 while the server listens or has connections.
int httpserver_running(void);
// Accepts at most one connection per listener and advances every connection
// one step; the requests completed in this call (most recent first), or null.
HttpServerRequest *httpserver_tick(void);
// Answers the request (if its connection still awaits an answer) and frees the record.
void httpserver_respond(HttpServerRequest *request, int status, const char *const *headers, uint32_t header_count,
                        const void *body, uint64_t body_length);
// Frees a request without answering it (its connection is closed).
void httpserver_free_request(HttpServerRequest *request);
// Blocks until a listener or a connection is ready.
void httpserver_wait(void);
// Answers pending requests with 503, closes every connection and stops listening.
void httpserver_quit(void);
// The stall time-out in milliseconds (tests shorten it); 0 restores the default.
void httpserver_set_stall_timeout(uint32_t milliseconds);

// Splits a header line at its first ':' into name and value (leading blanks
// of the value skipped; a line ending at its colon, or without one, has an
// empty value). Lengths exclude nothing beyond the line's own bytes.
void httpserver_split_header(const char *line, size_t *name_length, const char **value);

// The parser on its own, for the fuzz target and tests: feeds bytes to a
// connection without a socket. Returns 1 when a request completed (stored in
// *request, which the caller frees with httpserver_free_request together with
// the connection), 0 when more bytes are needed, -1 when the connection
// would be dropped.
HttpServerConnection *httpserver_parser_create(void);
int httpserver_parser_feed(HttpServerConnection *connection, const void *bytes, size_t length,
                           HttpServerRequest **request);
void httpserver_parser_destroy(HttpServerConnection *connection);

#ifdef __cplusplus
}
#endif

#endif

// HTTP client requests made by games, performed by libcurl loaded at run time
// ("libcurl.so.4"). Every transfer lives in one multi handle advanced once per
// frame by http_tick; libcurl's callbacks only queue events, which http_tick
// applies to the request records and hands to their owners. Log lines use the
// subsystem "HTTP".
#ifndef MLK_NET_HTTP_H
#define MLK_NET_HTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ThreadstreamQueue;
struct HttpTransfer;
struct PHYSFS_File;

enum {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST_FORM = 1,
    HTTP_METHOD_POST_BODY = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_HEAD = 4,
};

// At most this many redirects are followed.
#define HTTP_MAX_REDIRECTS 30

// The caller-owned request record (zero-filled by the caller).
typedef struct HttpClientRequest {
    void *user_data;
    int (*on_header)(struct HttpClientRequest *request);  // non-zero continues, zero aborts
    int (*on_data)(struct HttpClientRequest *request);    // non-zero continues, zero aborts
    void (*on_done)(struct HttpClientRequest *request);   // once, when finished; may free the record
    int32_t complete;
    int32_t http_response_code;   // -1 when the transfer failed or was aborted
    uint32_t request_written;
    uint32_t request_total;
    uint32_t response_read;
    uint32_t response_total;
    const uint8_t *data;          // on_data: the chunk; on_header: the header value
    int32_t data_length;
    const char *header_name;      // on_header: the name; otherwise null
    int32_t header_name_length;
    uint32_t request_id;
    int32_t method_kind;
    struct PHYSFS_File *upload_file;
    struct ThreadstreamQueue *event_queue;
    int32_t alive;                // 1 while the transfer exists
    struct HttpTransfer *transfer;
} HttpClientRequest;

// Each starts a request and returns 1, or 0 (logged) when it did not start.
// URL and header texts are copied. headers: null-terminated complete header lines, or null.
int http_get(const char *url, const char *const *headers, HttpClientRequest *request);
int http_head(const char *url, const char *const *headers, HttpClientRequest *request);
// form_fields: null-terminated array alternating field names and values.
int http_post(const char *url, const char *const *headers, const char *const *form_fields,
              HttpClientRequest *request);
int http_post_body(const char *url, const char *const *headers, const void *body, uint64_t length,
                   HttpClientRequest *request);
// Uploads the virtual-file-system file path.
int http_put(const char *url, const char *const *headers, const char *path, HttpClientRequest *request);

// Advances the transfers in flight and delivers their events; once per tick.
void http_tick(void);
// Releases libcurl and all client state. Requests still in flight are dropped
// without their on_done.
void http_quit(void);
// Number of requests started and not finished yet.
int http_active_count(void);
// The library name loaded on the first request (tests point it at a missing
// one); null restores "libcurl.so.4". Takes effect while libcurl is not loaded.
void http_set_library_name(const char *name);

// Makes the process ignore SIGPIPE, once (shared with the development server).
void ignore_sigpipe(void);

// A copy of the URL with the user:password part replaced by "[redacted]";
// SDL_free it. Null on allocation failure.
char *http_redact_url(const char *url);
// A copy of one or more header lines (separated by line ends) with the values
// of Authorization, Proxy-Authorization, Cookie and Set-Cookie replaced by
// "[redacted]"; SDL_free it. Null on allocation failure.
char *http_redact_headers(const char *text, size_t length);

// The machine's own address as numeric text (IPv4 preferred, loopback skipped);
// 0 (SDL error set, output empty when capacity allows) if none fits.
int network_get_local_address(char *output, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Runs HTTP requests through a libcurl that is loaded at run time on the first request, driven by
 * repeated calls to http_tick. Each start (http_get, http_head, http_post, http_post_body,
 * http_put, all through start_request) builds an HttpTransfer, links it into the live list and
 * adds its easy handle to one shared multi handle. The libcurl callbacks, which run inside
 * curl_multi_perform, do not call the owner's callbacks: they pack events (status, sizes, headers,
 * data, completion) into threadstreams on the request's event queue. http_tick then applies those
 * events, calling on_header, on_data and on_done. Each event carries the request pointer and id
 * and is dropped when no live transfer matches both, and release_transfer, which frees what a
 * transfer owns, is kept out of libcurl's callbacks.
 */
#include "net/http.h"

#include <SDL.h>
#include <physfs.h>
#include <signal.h>
#include <string.h>

// The form API is what the engine uses for multipart POSTs; its deprecation
// notices would stop this warnings-as-errors build.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include "config/log.h"
#include "config/metadata.h"
#include "stream/queue.h"
#include "stream/threadstream.h"
#include "util/fileutil.h"

// Per-request state owned by this file, reached from the request's transfer field and from the
// live list; calloc'd zeroed in start_request and freed only by release_transfer.
struct HttpTransfer {
    // Also stored as CURLOPT_PRIVATE, so http_tick can get back from a finished handle to its
    // transfer.
    CURL *easy;
    // Passed as CURLOPT_HTTPHEADER, so it must outlive the easy handle; release_transfer frees it
    // after easy_cleanup.
    curl_slist *headers;
    // Parts built by formadd; form_last is formadd's tail pointer for appending the next part.
    curl_httppost *form;
    curl_httppost *form_last;
    // The transfer's own copy of a POST body, handed to CURLOPT_POSTFIELDS, which libcurl reads in
    // place.
    uint8_t *body;
    // Last response code queued as EVENT_STATUS; 0 from calloc, so the first real code is always
    // queued.
    int32_t last_status;
    // A copy of the request's id, packed into every event so stale events can be told apart.
    uint32_t request_id;
    HttpClientRequest *request;
    curl_off_t upload_reported;          // upload bytes already queued as progress
    curl_off_t download_total_reported;  // download total already queued
    // Set only once multi_add_handle succeeded; release_transfer removes the handle from the multi
    // only then.
    int in_multi;
    // The reference on the event queue taken at a successful start and dropped in
    // release_transfer.
    int holds_queue_ref;
    int finishing;        // the completion is on its way: nothing finishes it again
    int finish_unqueued;  // the completion could not be queued: http_tick delivers it
    int aborted;          // the owner asked to stop: later headers and data are dropped
    HttpTransfer *next;   // the live list
};

namespace {

// Subsystem tag passed to every log call here.
const char *const kSub = "HTTP";

// Third field of every event and the selector in apply_event; the payload that follows depends on
// it.
enum EventKind {
    EVENT_UPLOAD_PROGRESS = 0,
    EVENT_STATUS = 1,
    EVENT_DOWNLOAD_SIZE = 2,
    EVENT_HEADER = 3,
    EVENT_DATA = 4,
    EVENT_FINISHED = 5,
};

// The libcurl entry points, filled from the loaded library; decltype gives each pointer the
// header's exact signature, so calls through it are type-checked.
struct Curl {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_formadd) formadd;
    decltype(&curl_formfree) formfree;
};

// An exported name and the byte offset of the Curl field its address goes into.
struct Symbol {
    const char *name;
    size_t offset;
};

// Pairs a field's offsetof with its name, so the table cannot point a name at the wrong field by
// position.
#define MLK_CURL_SYMBOL(field, name) {name, offsetof(Curl, field)}
// Every entry must resolve or loading fails; a Curl field with no line here stays null after
// loading.
const Symbol kSymbols[] = {
    MLK_CURL_SYMBOL(easy_init, "curl_easy_init"),
    MLK_CURL_SYMBOL(easy_cleanup, "curl_easy_cleanup"),
    MLK_CURL_SYMBOL(easy_setopt, "curl_easy_setopt"),
    MLK_CURL_SYMBOL(global_init, "curl_global_init"),
    MLK_CURL_SYMBOL(global_cleanup, "curl_global_cleanup"),
    MLK_CURL_SYMBOL(multi_init, "curl_multi_init"),
    MLK_CURL_SYMBOL(multi_cleanup, "curl_multi_cleanup"),
    MLK_CURL_SYMBOL(multi_perform, "curl_multi_perform"),
    MLK_CURL_SYMBOL(multi_info_read, "curl_multi_info_read"),
    MLK_CURL_SYMBOL(multi_add_handle, "curl_multi_add_handle"),
    MLK_CURL_SYMBOL(multi_remove_handle, "curl_multi_remove_handle"),
    MLK_CURL_SYMBOL(share_init, "curl_share_init"),
    MLK_CURL_SYMBOL(share_setopt, "curl_share_setopt"),
    MLK_CURL_SYMBOL(share_cleanup, "curl_share_cleanup"),
    MLK_CURL_SYMBOL(version_info, "curl_version_info"),
    MLK_CURL_SYMBOL(easy_strerror, "curl_easy_strerror"),
    MLK_CURL_SYMBOL(easy_getinfo, "curl_easy_getinfo"),
    MLK_CURL_SYMBOL(slist_free_all, "curl_slist_free_all"),
    MLK_CURL_SYMBOL(slist_append, "curl_slist_append"),
    MLK_CURL_SYMBOL(formadd, "curl_formadd"),
    MLK_CURL_SYMBOL(formfree, "curl_formfree"),
};
#undef MLK_CURL_SYMBOL

// The one process-wide client: ready is 1 only after every step of load_library succeeded, counter
// is the last id handed out, and live heads the list of started transfers, newest first.
struct Client {
    void *library;
    Curl curl;
    int ready;
    int global_init_done;
    CURLM *multi;
    CURLSH *share;
    ThreadstreamQueue *queue;
    char *user_agent;
    uint32_t counter;
    HttpTransfer *live;
    const char *library_name;
};

Client client = {};
// 0 until ignore_sigpipe first runs, then 1.
SDL_atomic_t sigpipe_ignored;

// The default soname unless http_set_library_name gave another; the stored pointer is used as is.
const char *library_name(void) { return client.library_name ? client.library_name : "libcurl.so.4"; }

// Undoes load_library in reverse, each step only if it happened, so it serves both a load that
// failed halfway and http_quit.
void unload_library(void) {
    if (client.share) {
        client.curl.share_cleanup(client.share);
    }
    if (client.multi) {
        client.curl.multi_cleanup(client.multi);
    }
    if (client.global_init_done) {
        client.curl.global_cleanup();
    }
    if (client.library) {
        SDL_UnloadObject(client.library);
    }
    client.share = nullptr;
    client.multi = nullptr;
    client.global_init_done = 0;
    client.library = nullptr;
    // Clearing the table leaves no pointer into the unloaded object; ready 0 makes the next
    // request load again.
    client.curl = Curl{};
    client.ready = 0;
}

// Steps run in order (object, every symbol, global init, multi, share) and any failure unloads
// whatever was done so far.
bool load_library(void) {
    const char *name = library_name();
    client.library = SDL_LoadObject(name);
    if (!client.library) {
        log_error(kSub, "Loading library '%s' failed: %s", name, SDL_GetError());
        return false;
    }
    for (const Symbol &symbol : kSymbols) {
        void *fn = SDL_LoadFunction(client.library, symbol.name);
        if (!fn) {
            log_error(kSub, "Failed to load libcurl symbol '%s', giving up.", symbol.name);
            unload_library();
            return false;
        }
        // Stores the void pointer into the function-pointer field at its offset, bytewise,
        // avoiding a cast per field.
        SDL_memcpy(reinterpret_cast<char *>(&client.curl) + symbol.offset, &fn, sizeof fn);
    }
    // Global init comes before any handle is made; global_init_done lets unload_library pair it
    // with global_cleanup.
    const CURLcode rc = client.curl.global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        log_error(kSub, "Failed to initialize libcurl at all! (%d)", static_cast<int>(rc));
        unload_library();
        return false;
    }
    client.global_init_done = 1;
    client.multi = client.curl.multi_init();
    if (!client.multi) {
        log_error(kSub, "Failed to initialize libcurl multi handle!");
        unload_library();
        return false;
    }
    client.share = client.curl.share_init();
    if (!client.share) {
        log_error(kSub, "Failed to initialize libcurl share handle!");
        unload_library();
        return false;
    }
    // Cookies, the DNS cache and TLS sessions are shared by every easy handle through
    // CURLOPT_SHARE.
    client.curl.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    client.curl.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    client.curl.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    log_debug(kSub, "Compiled against libcurl %s", LIBCURL_VERSION);
    const curl_version_info_data *info = client.curl.version_info(CURLVERSION_FIFTH);
    log_debug(kSub, "Linked against libcurl %s", info && info->version ? info->version : "???");
    // Set last, so a partly loaded client never counts as ready.
    client.ready = 1;
    return true;
}

// --- events -------------------------------------------------------------------

Threadstream *begin_event(HttpTransfer *t, int kind) {
    // Every event starts with the request pointer, the id and the kind, the layout apply_event
    // unpacks first; null on allocation failure.
    Threadstream *s = threadstream_allocate();
    if (!s) {
        return nullptr;
    }
    threadstream_pack_size_t(s, reinterpret_cast<uintptr_t>(t->request));
    threadstream_pack_int(s, static_cast<int32_t>(t->request_id));
    threadstream_pack_int(s, kind);
    return s;
}

// A stream whose error flag a failed pack set is freed, not queued; both failures return false so
// the caller finishes the transfer as failed.
bool end_event(HttpTransfer *t, Threadstream *s) {
    if (!s) {
        return false;
    }
    if (s->error) {
        threadstream_free(s);
        return false;
    }
    // The queue now owns the stream; http_tick frees it after applying it.
    threadstreamqueue_putitem(t->request->event_queue, s);
    return true;
}

bool queue_int_event(HttpTransfer *t, int kind, int32_t value) {
    Threadstream *s = begin_event(t, kind);
    if (s) {
        threadstream_pack_int(s, value);
    }
    return end_event(t, s);
}

// Queues the completion once; a failure reports -1 first. Never releases the
// transfer itself (this may run inside libcurl's callbacks): when nothing can
// be queued, http_tick delivers the completion after libcurl returns.
void finish(HttpTransfer *t, bool failed) {
    // Guards against a second completion, e.g. an owner abort followed by libcurl's own done
    // message.
    if (t->finishing) {
        return;
    }
    t->finishing = 1;
    // When even the -1 status cannot be queued, it goes straight into the record so the completion
    // still reads as failed.
    if (failed && !queue_int_event(t, EVENT_STATUS, -1)) {
        t->request->http_response_code = -1;
    }
    if (!queue_int_event(t, EVENT_FINISHED, 0)) {
        // Left for the last loop of http_tick, which delivers the completion outside libcurl.
        t->finish_unqueued = 1;
    }
}

// Both pointer and id must match: a record reused for a new request gets a new id from
// start_request, so events of its earlier request find nothing.
HttpTransfer *find_live(uint64_t pointer, uint32_t id) {
    for (HttpTransfer *t = client.live; t; t = t->next) {
        if (reinterpret_cast<uintptr_t>(t->request) == pointer && t->request_id == id) {
            return t;
        }
    }
    return nullptr;
}

// Walks the links themselves, so the head needs no special case; a transfer not in the list is
// left alone.
void unlink_live(HttpTransfer *t) {
    for (HttpTransfer **link = &client.live; *link; link = &(*link)->next) {
        if (*link == t) {
            *link = t->next;
            return;
        }
    }
}

// Called only outside libcurl's callbacks.
void release_transfer(HttpClientRequest *request) {
    HttpTransfer *t = request->transfer;
    request->alive = 0;
    request->transfer = nullptr;
    if (t) {
        unlink_live(t);
        if (t->easy) {
            if (t->in_multi) {
                client.curl.multi_remove_handle(client.multi, t->easy);
            }
            client.curl.easy_cleanup(t->easy);
        }
        if (t->headers) {
            client.curl.slist_free_all(t->headers);
        }
        if (t->form) {
            client.curl.formfree(t->form);
        }
        SDL_free(t->body);
        if (t->holds_queue_ref && request->event_queue) {
            threadstreamqueue_unref(request->event_queue);
        }
        SDL_free(t);
    }
    if (request->upload_file) {
        PHYSFS_close(request->upload_file);
        request->upload_file = nullptr;
    }
    // These pointed into event streams that http_tick frees after each apply_event.
    request->header_name = nullptr;
    request->header_name_length = 0;
    request->data = nullptr;
    request->data_length = 0;
}

void log_progress(const HttpClientRequest *r) {
    log_spam(kSub, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", r->request_id,
             static_cast<long long>(r->request_written), static_cast<long long>(r->request_total),
             static_cast<long long>(r->response_read), static_cast<long long>(r->response_total));
}

// complete is set and everything released before on_done, since on_done may free the record;
// nothing touches it afterwards.
void deliver_completion(HttpClientRequest *request) {
    log_info(kSub, "[%u] Transaction is complete (result=%d)", request->request_id, request->http_response_code);
    request->complete = 1;
    release_transfer(request);
    if (request->on_done) {
        request->on_done(request);  // may free the record
    }
}

// Case-insensitive with an exact length: "cookie" with length 6 matches, "Cookies" with length 7
// does not.
bool is_secret_header(const char *name, size_t length) {
    static const char *const kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    for (const char *secret : kSecret) {
        if (SDL_strlen(secret) == length && SDL_strncasecmp(name, secret, length) == 0) {
            return true;
        }
    }
    return false;
}

// Fields are unpacked in begin_event's order; after a failed unpack no transfer is looked up and
// the event is ignored.
void apply_event(Threadstream *s) {
    const uint64_t pointer = threadstream_unpack_size_t(s);
    const uint32_t id = static_cast<uint32_t>(threadstream_unpack_int(s));
    const int kind = threadstream_unpack_int(s);
    HttpTransfer *t = s->error ? nullptr : find_live(pointer, id);
    if (!t) {
        return;  // the request has finished: its record may be gone
    }
    HttpClientRequest *r = t->request;
    switch (kind) {
        case EVENT_UPLOAD_PROGRESS:
            // Upload progress arrives as deltas and is summed here: deltas 100 then 150 give
            // request_written 250.
            r->request_written += static_cast<uint32_t>(threadstream_unpack_int(s));
            log_progress(r);
            break;
        case EVENT_STATUS:
            r->http_response_code = threadstream_unpack_int(s);
            log_spam(kSub, "[%u] RESPONSE CODE: %d", r->request_id, r->http_response_code);
            break;
        case EVENT_DOWNLOAD_SIZE:
            // The download total arrives absolute and replaces the previous one.
            r->response_total = static_cast<uint32_t>(threadstream_unpack_int(s));
            log_progress(r);
            break;
        case EVENT_HEADER: {
            uint32_t name_length = 0;
            uint32_t value_length = 0;
            const char *name = threadstream_unpack_string(s, &name_length);
            const char *value = threadstream_unpack_string(s, &value_length);
            // Name and value are left in the record for on_header to read; once the owner aborted,
            // later headers are dropped.
            if (s->error || t->aborted) {
                break;
            }
            r->header_name = name;
            r->header_name_length = static_cast<int32_t>(name_length);
            r->data = reinterpret_cast<const uint8_t *>(value);
            r->data_length = static_cast<int32_t>(value_length);
            log_spam(kSub, "[%u] RESPONSE HEADER: %s: %s", r->request_id, name ? name : "",
                     name && is_secret_header(name, name_length) ? "[redacted]" : (value ? value : ""));
            // On abort, finish queues -1 and the completion behind the events already queued, and
            // write_body returns 0 from then on, which makes libcurl stop the transfer.
            if (r->on_header && !r->on_header(r)) {
                log_error(kSub, "[%u] Callback requested abort!", r->request_id);
                t->aborted = 1;
                finish(t, true);
            }
            break;
        }
        case EVENT_DATA: {
            uint32_t length = 0;
            const void *bytes = threadstream_unpack_buffer(s, &length);
            if (s->error || t->aborted) {
                break;
            }
            r->response_read += length;
            r->data = static_cast<const uint8_t *>(bytes);
            r->data_length = static_cast<int32_t>(length);
            // Clearing the name lets an on_data reader tell body data from a header.
            r->header_name = nullptr;
            r->header_name_length = 0;
            log_progress(r);
            if (r->on_data && !r->on_data(r)) {
                log_error(kSub, "[%u] Callback requested abort!", r->request_id);
                t->aborted = 1;
                finish(t, true);
            }
            break;
        }
        // After delivery the transfer is unlinked, so later events for this request match nothing.
        case EVENT_FINISHED:
            deliver_completion(r);
            break;
        default:
            break;
    }
}

// --- libcurl callbacks (inside curl_multi_perform) -----------------------------

size_t write_body(char *data, size_t size, size_t count, void *userdata) {
    // Returning fewer bytes than given makes libcurl end the transfer with a write error; its done
    // message then reaches finish, which by then does nothing.
    auto *t = static_cast<HttpTransfer *>(userdata);
    const size_t n = size * count;
    if (n == 0) {
        return 0;
    }
    if (t->finishing) {
        return 0;  // stop the transfer: its completion is already on its way
    }
    Threadstream *s = begin_event(t, EVENT_DATA);
    if (s) {
        threadstream_pack_buffer(s, data, n);
    }
    // The chunk still counts as taken; the failure is reported, and the next chunk gets 0 because
    // finishing is set.
    if (!end_event(t, s)) {
        finish(t, true);
    }
    return n;
}

// Returning 0 lets the transfer go on; the current download count is not used, since EVENT_DATA
// lengths add up to it.
int report_progress(void *userdata, curl_off_t download_total, curl_off_t, curl_off_t upload_total,
                    curl_off_t upload_now) {
    auto *t = static_cast<HttpTransfer *>(userdata);
    // The upload total is written straight into the record on each report.
    t->request->request_total = static_cast<uint32_t>(upload_total);
    // Measured against what was queued, not what http_tick has applied: several
    // reports may arrive before the next tick.
    if (upload_now > t->upload_reported) {
        const curl_off_t delta = upload_now - t->upload_reported;
        t->upload_reported = upload_now;
        if (!queue_int_event(t, EVENT_UPLOAD_PROGRESS, static_cast<int32_t>(delta))) {
            finish(t, true);
        }
    }
    // Queued only when the total changes, so repeated reports of the same size cost nothing.
    if (download_total != t->download_total_reported) {
        t->download_total_reported = download_total;
        if (!queue_int_event(t, EVENT_DOWNLOAD_SIZE, static_cast<int32_t>(download_total))) {
            finish(t, true);
        }
    }
    return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Called once per header line, status line included; the code is read first so each new response's
// status is queued before its headers.
size_t read_header(char *text, size_t size, size_t count, void *userdata) {
    auto *t = static_cast<HttpTransfer *>(userdata);
    const size_t n = size * count;
    long status = 0;
    client.curl.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // With redirects followed, only the final response's headers and status reach the owner.
    if (status >= 300 && status <= 399) {
        return n;  // a redirect: its headers are not reported
    }
    if (status != t->last_status) {
        t->last_status = static_cast<int32_t>(status);
        if (!queue_int_event(t, EVENT_STATUS, static_cast<int32_t>(status))) {
            finish(t, true);
            return n;
        }
    }
    // Leading and trailing blanks, the CRLF among them, are trimmed before the line is split.
    size_t begin = 0;
    size_t end = n;
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    const char *line = text + begin;
    const size_t length = end - begin;
    size_t name_end = length;
    size_t value_begin = length;
    // The colon search starts at the second character; " Content-Type : text/html\r\n" trims and
    // splits into name "Content-Type" and value "text/html".
    if (length > 1) {
        if (const void *colon = memchr(const_cast<char *>(line) + 1, ':', length - 1)) {
            const size_t at = static_cast<size_t>(static_cast<const char *>(colon) - line);
            name_end = at;
            value_begin = at + 1;
            while (name_end > 0 && is_blank(line[name_end - 1])) {
                --name_end;
            }
            while (value_begin < length && is_blank(line[value_begin])) {
                ++value_begin;
            }
        }
    }
    // A line with no colon, like "HTTP/1.1 200 OK", keeps name_end at its full length and goes out
    // as a header with an empty value; only an empty line stops here.
    if (name_end == 0 && value_begin == length) {
        return n;  // the blank line that ends the headers
    }
    Threadstream *s = begin_event(t, EVENT_HEADER);
    if (s) {
        threadstream_pack_buffer(s, line, name_end);
        threadstream_pack_buffer(s, line + value_begin, length - value_begin);
    }
    if (!end_event(t, s)) {
        finish(t, true);
    }
    return n;
}

// Reads up to size*count bytes of the upload file; 0 at its end ends the upload, and a read error
// aborts the transfer.
size_t read_upload(char *buffer, size_t size, size_t count, void *userdata) {
    auto *t = static_cast<HttpTransfer *>(userdata);
    HttpClientRequest *r = t->request;
    const PHYSFS_sint64 got = PHYSFS_readBytes(r->upload_file, buffer, static_cast<PHYSFS_uint64>(size * count));
    if (got < 0) {
        log_error(kSub, "[%u] file read error on upload: %s", r->request_id,
                  PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

// Text and header info are logged as NUL-terminated copies with trailing blanks removed, header
// lines with secret values redacted; for data only the byte count is logged.
int log_debug_info(CURL *, curl_infotype type, char *text, size_t size, void *userdata) {
    const auto *t = static_cast<const HttpTransfer *>(userdata);
    const uint32_t id = t ? t->request_id : 0;
    const char *name = nullptr;
    switch (type) {
        case CURLINFO_TEXT: name = "TEXT"; break;
        case CURLINFO_HEADER_IN: name = "HEADER_IN"; break;
        case CURLINFO_HEADER_OUT: name = "HEADER_OUT"; break;
        default: break;
    }
    if (name) {
        if (size == 0) {
            log_spam(kSub, "[%u] CURLINFO_%s", id, name);
            return 0;
        }
        char *copy = type == CURLINFO_TEXT ? static_cast<char *>(SDL_malloc(size + 1))
                                           : http_redact_headers(text, size);
        if (!copy) {
            return 0;
        }
        if (type == CURLINFO_TEXT) {
            SDL_memcpy(copy, text, size);
            copy[size] = 0;
        }
        size_t length = SDL_strlen(copy);
        while (length > 0 && is_blank(copy[length - 1])) {
            copy[--length] = 0;
        }
        log_spam(kSub, "[%u] CURLINFO_%s: '%s'", id, name, copy);
        SDL_free(copy);
        return 0;
    }
    switch (type) {
        case CURLINFO_DATA_IN: name = "DATA_IN"; break;
        case CURLINFO_DATA_OUT: name = "DATA_OUT"; break;
        case CURLINFO_SSL_DATA_IN: name = "SSL_DATA_IN"; break;
        case CURLINFO_SSL_DATA_OUT: name = "SSL_DATA_OUT"; break;
        default: name = "???"; break;
    }
    log_spam(kSub, "[%u] CURLINFO_%s: (%lld bytes)", id, name, static_cast<long long>(size));
    return 0;
}

// --- starting -----------------------------------------------------------------

char *make_user_agent(void) {
    // Missing metadata becomes an empty field; the string names the developer id, game id, version
    // and SDL's platform name.
    const auto text = [](const char *value) { return value ? value : ""; };
    return sprintf_alloc("Marrowlark-%s-%s/%s (%s)", text(cvar_game_metadata_devid), text(cvar_game_metadata_gameid),
                         text(cvar_game_metadata_version), SDL_GetPlatform());
}

// Indexed by the kind start_request gets; used only for log text.
const char *const kMethodNames[] = {"GET", "POST", "POST (with body)", "PUT", "HEAD"};

// Marks the request finished and failed without calling on_done; the caller learns of the failure
// from the 0 return.
void fail_start(HttpClientRequest *request) {
    release_transfer(request);
    request->complete = 1;
    request->http_response_code = -1;
}

// slist_append returns a new head or null; on failure the old list stays in t->headers so
// release_transfer still frees it.
bool append_header(HttpTransfer *t, const char *line) {
    curl_slist *list = client.curl.slist_append(t->headers, line);
    if (!list) {
        return false;
    }
    t->headers = list;
    return true;
}

struct StartArgs {
    const char *url;
    const char *const *headers;
    const char *const *form_fields;
    const void *body;
    uint64_t body_length;
    const char *path;
};

// Returns 1 once the handle is in the multi, else 0; the id is taken before any check, so even a
// failed start logs with its own id.
int start_request(int kind, const StartArgs &args, HttpClientRequest *request) {
    const char *method = kMethodNames[kind];
    char *shown_url = args.url ? http_redact_url(args.url) : nullptr;
    const char *url_text = shown_url ? shown_url : (args.url ? "[url]" : "(null)");
    // A null record gets no id; the line is logged with id 0.
    if (!request) {
        log_info(kSub, "[%u] Starting HTTP %s for '%s'", 0u, method, url_text);
        SDL_free(shown_url);
        ignore_sigpipe();
        log_error(kSub, "[0] callback struct is NULL.");
        return 0;
    }
    const uint32_t id = ++client.counter;
    request->request_id = id;
    log_info(kSub, "[%u] Starting HTTP %s for '%s'", id, method, url_text);
    SDL_free(shown_url);
    ignore_sigpipe();
    if (!args.url) {
        log_error(kSub, "[%u] Bogus URL requested.", id);
        return 0;
    }
    // Made once and reused by every later request until http_quit.
    if (!client.user_agent) {
        client.user_agent = make_user_agent();
        if (!client.user_agent) {
            log_error(kSub, "Out of memory!");
            return 0;
        }
        log_debug(kSub, "User agent: '%s'", client.user_agent);
    }
    // One queue serves every request; each started transfer also holds a reference to it.
    if (!client.queue) {
        client.queue = threadstreamqueue_create();
        if (!client.queue) {
            log_error(kSub, "Threadstream queue creation failed.");
            return 0;
        }
    }
    // A failed load leaves ready at 0, so the next request tries loading again.
    if (!client.ready && !load_library()) {
        return 0;
    }

    // Clears whatever an earlier request left in a reused record before any callback can run.
    request->header_name = nullptr;
    request->header_name_length = 0;
    request->data = nullptr;
    request->data_length = 0;
    request->complete = 0;
    request->http_response_code = 0;
    request->request_written = 0;
    request->request_total = 0;
    request->response_read = 0;
    request->response_total = 0;
    request->method_kind = kind;
    request->upload_file = nullptr;
    request->event_queue = client.queue;
    request->alive = 1;
    request->transfer = nullptr;

    // A form POST leaves the content type to libcurl, which writes the
    // multipart type with its boundary.
    const char *mimetype = kind == HTTP_METHOD_POST_FORM ? nullptr : "application/octet-stream";
    const char *given_type = nullptr;
    for (const char *const *h = args.headers; h && *h; ++h) {
        char *shown = http_redact_headers(*h, SDL_strlen(*h));
        log_debug(kSub, "[%u] Request header: '%s'", id, shown ? shown : "");
        SDL_free(shown);
        // A caller's Content-Type suppresses the default; 13 is the length of "Content-Type:", so
        // "Content-Type:  text/plain" logs "text/plain".
        if (SDL_strncasecmp(*h, "Content-Type:", 13) == 0) {
            given_type = *h + 13;
            while (*given_type == ' ' || *given_type == '\t') {
                ++given_type;
            }
            mimetype = nullptr;
        }
    }
    log_debug(kSub, "[%u] Request mimetype: '%s'", id,
              given_type ? given_type : (mimetype ? mimetype : "multipart/form-data"));

    // Linked into the live list before easy_init, so fail_start on any later step unlinks and
    // frees it.
    auto *t = static_cast<HttpTransfer *>(SDL_calloc(1, sizeof(HttpTransfer)));
    if (!t) {
        log_error(kSub, "Out of memory!");
        fail_start(request);
        return 0;
    }
    t->request = request;
    t->request_id = id;
    request->transfer = t;
    t->next = client.live;
    client.live = t;
    t->easy = client.curl.easy_init();
    if (!t->easy) {
        log_error(kSub, "[%u] curl_easy_init() failed! Out of memory?", id);
        fail_start(request);
        return 0;
    }
    CURL *e = t->easy;
    auto &c = client.curl;
    // Verbose output goes through log_debug_info and so ends as log_spam lines.
    c.easy_setopt(e, CURLOPT_VERBOSE, 1L);
    c.easy_setopt(e, CURLOPT_DEBUGFUNCTION, log_debug_info);
    c.easy_setopt(e, CURLOPT_DEBUGDATA, t);
    c.easy_setopt(e, CURLOPT_SHARE, client.share);
    c.easy_setopt(e, CURLOPT_URL, args.url);
    bool ok = true;
    // The caller's headers go first, then the default Content-Type when one is still wanted.
    for (const char *const *h = args.headers; ok && h && *h; ++h) {
        ok = append_header(t, *h);
    }
    if (ok && mimetype) {
        char line[128];
        SDL_snprintf(line, sizeof line, "Content-Type: %s", mimetype);
        ok = append_header(t, line);
    }
    switch (kind) {
        case HTTP_METHOD_GET:
            c.easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case HTTP_METHOD_POST_FORM: {
            // An empty "Expect:" removes the header libcurl would add, avoiding the 100-continue
            // wait.
            ok = ok && append_header(t, "Expect:");
            const char *const *f = args.form_fields;
            // Fields are name/value pairs ended by a null name; a null value adds that field as
            // empty and ends the list: {"a","1","b",NULL} sends a=1 and b="".
            for (; ok && f && f[0]; f += 2) {
                const char *value = f[1] ? f[1] : "";
                if (c.formadd(&t->form, &t->form_last, CURLFORM_COPYNAME, f[0], CURLFORM_COPYCONTENTS, value,
                              CURLFORM_END) != CURL_FORMADD_OK) {
                    ok = false;
                }
                if (!f[1]) {
                    break;
                }
            }
            // With no fields at all, an empty body is posted.
            if (t->form) {
                c.easy_setopt(e, CURLOPT_HTTPPOST, t->form);
            } else {
                c.easy_setopt(e, CURLOPT_POSTFIELDS, "");
                c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            }
            break;
        }
        case HTTP_METHOD_POST_BODY: {
            ok = ok && append_header(t, "Expect:");
            // At least one byte is allocated, so POSTFIELDS gets a real pointer even for an empty
            // body.
            t->body = static_cast<uint8_t *>(SDL_malloc(args.body_length ? args.body_length : 1));
            if (!t->body) {
                log_error(kSub, "Out of memory!");
                fail_start(request);
                return 0;
            }
            if (args.body_length) {
                SDL_memcpy(t->body, args.body, args.body_length);
            }
            c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "POST");
            c.easy_setopt(e, CURLOPT_POSTFIELDS, t->body);
            // Always by length: a zero-byte body must not be measured as text.
            c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(args.body_length));
            break;
        }
        case HTTP_METHOD_PUT: {
            // The file system must exist first: the library crashes on calls before its init.
            const bool vfs_ready = PHYSFS_isInit() != 0;
            // A null path and a missing file system both end in the same failure below.
            request->upload_file = args.path && vfs_ready ? PHYSFS_openRead(args.path) : nullptr;
            if (!request->upload_file) {
                log_error(kSub, "[%u] Failed to open '%s' for read: %s", id, args.path ? args.path : "(null)",
                          vfs_ready ? PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()) : "no file system");
                fail_start(request);
                return 0;
            }
            // No 100-continue round trip: the server answers after the body.
            ok = ok && append_header(t, "Expect:");
            c.easy_setopt(e, CURLOPT_UPLOAD, 1L);
            c.easy_setopt(e, CURLOPT_READFUNCTION, read_upload);
            c.easy_setopt(e, CURLOPT_READDATA, t);
            // The file's length becomes the upload size libcurl announces.
            c.easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                          static_cast<curl_off_t>(PHYSFS_fileLength(request->upload_file)));
            break;
        }
        case HTTP_METHOD_HEAD:
            c.easy_setopt(e, CURLOPT_NOBODY, 1L);
            break;
        default:
            break;
    }
    // Any failed header or form allocation ends the start here, with everything made so far
    // released.
    if (!ok) {
        log_error(kSub, "Out of memory!");
        fail_start(request);
        return 0;
    }
    // Set only after the last append, since each append may change the list's head.
    c.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    c.easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
    c.easy_setopt(e, CURLOPT_WRITEDATA, t);
    c.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, report_progress);
    c.easy_setopt(e, CURLOPT_XFERINFODATA, t);
    c.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    c.easy_setopt(e, CURLOPT_HEADERFUNCTION, read_header);
    c.easy_setopt(e, CURLOPT_HEADERDATA, t);
    c.easy_setopt(e, CURLOPT_USERAGENT, client.user_agent);
    // Redirects are followed up to HTTP_MAX_REDIRECTS, and both the peer certificate and the host
    // name are verified.
    c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(HTTP_MAX_REDIRECTS));
    c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easy_setopt(e, CURLOPT_PRIVATE, t);
    if (c.multi_add_handle(client.multi, e) != CURLM_OK) {
        log_error(kSub, "[%u] curl_multi_add_handle() failed!", id);
        fail_start(request);
        return 0;
    }
    // Only a fully started transfer holds a queue reference, which release_transfer drops.
    t->in_multi = 1;
    threadstreamqueue_ref(client.queue);
    t->holds_queue_ref = 1;
    return 1;
}

}  // namespace

extern "C" {

// The compare-and-swap lets only the first caller install SIG_IGN; a write to a closed socket then
// fails with an error instead of ending the process.
void ignore_sigpipe(void) {
    if (SDL_AtomicCAS(&sigpipe_ignored, 0, 1)) {
        signal(SIGPIPE, SIG_IGN);
    }
}

int http_get(const char *url, const char *const *headers, HttpClientRequest *request) {
    return start_request(HTTP_METHOD_GET, StartArgs{url, headers, nullptr, nullptr, 0, nullptr}, request);
}

int http_head(const char *url, const char *const *headers, HttpClientRequest *request) {
    return start_request(HTTP_METHOD_HEAD, StartArgs{url, headers, nullptr, nullptr, 0, nullptr}, request);
}

int http_post(const char *url, const char *const *headers, const char *const *form_fields,
              HttpClientRequest *request) {
    return start_request(HTTP_METHOD_POST_FORM, StartArgs{url, headers, form_fields, nullptr, 0, nullptr}, request);
}

// A null body is sent as empty whatever length is given.
int http_post_body(const char *url, const char *const *headers, const void *body, uint64_t length,
                   HttpClientRequest *request) {
    return start_request(HTTP_METHOD_POST_BODY, StartArgs{url, headers, nullptr, body, body ? length : 0, nullptr},
                         request);
}

int http_put(const char *url, const char *const *headers, const char *path, HttpClientRequest *request) {
    return start_request(HTTP_METHOD_PUT, StartArgs{url, headers, nullptr, nullptr, 0, path}, request);
}

// Drives libcurl, marks finished handles through finish, then applies the queued events, so
// completions queued in this call are delivered in this call. Completions that could not be queued
// come last.
void http_tick(void) {
    if (!client.queue) {
        return;
    }
    if (client.ready) {
        int running = 0;
        client.curl.multi_perform(client.multi, &running);
        int left = 0;
        while (CURLMsg *msg = client.curl.multi_info_read(client.multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            HttpTransfer *t = nullptr;
            // The transfer stored as CURLOPT_PRIVATE at start.
            client.curl.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
            if (!t) {
                continue;
            }
            log_spam(kSub, "[%u] Curl handle is done! (%s)", t->request_id, client.curl.easy_strerror(msg->data.result));
            // Does nothing for a transfer already finishing, e.g. one the owner aborted.
            finish(t, msg->data.result != CURLE_OK);
        }
    }
    while (Threadstream *s = threadstreamqueue_getitem(client.queue)) {
        apply_event(s);
        threadstream_free(s);
    }
    // Completions that could not be queued (out of memory) are delivered here,
    // now that libcurl has returned.
    for (HttpTransfer *t = client.live; t;) {
        if (t->finish_unqueued) {
            deliver_completion(t->request);
            // deliver_completion unlinked t, and on_done may start or release other requests, so
            // the walk restarts from the head; delivered transfers are gone from the list, so it
            // ends.
            t = client.live;  // the list changed under the callback
        } else {
            t = t->next;
        }
    }
}

// Releases every live transfer without calling on_done, then unloads libcurl and frees the queue
// with any events still in it.
void http_quit(void) {
    while (HttpTransfer *t = client.live) {
        release_transfer(t->request);
    }
    if (client.library) {
        unload_library();
    }
    if (client.queue) {
        while (Threadstream *s = threadstreamqueue_getitem(client.queue)) {
            threadstream_free(s);
        }
        threadstreamqueue_unref(client.queue);
        client.queue = nullptr;
    }
    SDL_free(client.user_agent);
    client.user_agent = nullptr;
}

// Counts started transfers that have not yet been delivered or released.
int http_active_count(void) {
    int n = 0;
    for (HttpTransfer *t = client.live; t; t = t->next) {
        ++n;
    }
    return n;
}

// The pointer is kept, not copied; it takes effect at the next load, which happens only while the
// client is not ready.
void http_set_library_name(const char *name) { client.library_name = name; }

char *http_redact_url(const char *url) {
    const size_t length = SDL_strlen(url);
    const char *scheme_end = SDL_strstr(url, "://");
    // Without "://" the authority is taken to start at the first character.
    const size_t authority = scheme_end ? static_cast<size_t>(scheme_end - url) + 3 : 0;
    size_t authority_end = authority;
    while (authority_end < length && url[authority_end] != '/' && url[authority_end] != '?' &&
           url[authority_end] != '#') {
        ++authority_end;
    }
    // The last '@' of the authority is used, so a password containing '@' is hidden whole.
    size_t at = authority_end;
    for (size_t i = authority; i < authority_end; ++i) {
        if (url[i] == '@') {
            at = i;
        }
    }
    if (at == authority_end) {
        return SDL_strdup(url);
    }
    static const char kRedacted[] = "[redacted]";
    // The authority start, the marker, and everything from the '@' on: for the example above 8 +
    // 10 + 7 = 25.
    const size_t out_length = authority + (sizeof kRedacted - 1) + (length - at);
    char *out = static_cast<char *>(SDL_malloc(out_length + 1));
    if (!out) {
        return nullptr;
    }
    SDL_memcpy(out, url, authority);
    SDL_memcpy(out + authority, kRedacted, sizeof kRedacted - 1);
    SDL_memcpy(out + authority + sizeof kRedacted - 1, url + at, length - at);
    out[out_length] = 0;
    return out;
}

// Works line by line; a secret header keeps its name and colon, gets " [redacted]" for its value
// and keeps its trailing CRs: "Cookie: a=b\r\n" becomes "Cookie: [redacted]\r\n". The caller
// frees.
char *http_redact_headers(const char *text, size_t length) {
    static const char kRedacted[] = " [redacted]";
    // At worst every line shrinks to its name plus the marker: grow by that much per line.
    size_t lines = 1;
    for (size_t i = 0; i < length; ++i) {
        lines += text[i] == '\n';
    }
    char *out = static_cast<char *>(SDL_malloc(length + lines * sizeof kRedacted + 1));
    if (!out) {
        return nullptr;
    }
    size_t o = 0;
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != '\n') {
            ++end;
        }
        size_t content_end = end;
        // CRs before the newline are kept out of the value, so a redacted line keeps its line
        // ending.
        while (content_end > i && text[content_end - 1] == '\r') {
            --content_end;
        }
        const void *colon = memchr(const_cast<char *>(text + i), ':', content_end - i);
        // name_end is the colon's position; trimmed drops blanks before it, so "Cookie :" still
        // counts as secret.
        size_t name_end = colon ? static_cast<size_t>(static_cast<const char *>(colon) - text) : content_end;
        size_t trimmed = name_end;
        while (trimmed > i && (text[trimmed - 1] == ' ' || text[trimmed - 1] == '\t')) {
            --trimmed;
        }
        if (colon && is_secret_header(text + i, trimmed - i)) {
            SDL_memcpy(out + o, text + i, name_end + 1 - i);
            o += name_end + 1 - i;
            SDL_memcpy(out + o, kRedacted, sizeof kRedacted - 1);
            o += sizeof kRedacted - 1;
            SDL_memcpy(out + o, text + content_end, end - content_end);
            o += end - content_end;
        } else {
            SDL_memcpy(out + o, text + i, end - i);
            o += end - i;
        }
        // A newline is written back only where the text had one, so a last line without one stays
        // without.
        if (end < length) {
            out[o++] = '\n';
        }
        i = end + 1;
    }
    out[o] = 0;
    return out;
}

}  // extern "C"

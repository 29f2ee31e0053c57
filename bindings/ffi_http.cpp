// The HTTP doors of FFI::Misc: client requests whose progress lands in a
// Ruby Hash and whose events become calls on a callbacks object, and the
// development server's hand-off of requests to the runtime and their answers.
#include "bindings/ffi_http.h"

#include <SDL.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "bindings/mlk_extension.h"
#include "bindings/ruby_util.h"
#include "config/log.h"
#include "net/http.h"
#include "net/httpserver.h"

namespace {

// The client's request record with the Ruby side after it; both values are
// garbage-collection roots while the request lives.
struct RubyHttpRequest {
    HttpClientRequest request;
    mrb_state *mrb;
    mrb_value hash;
    mrb_value callbacks;
    // The callbacks' method names, interned when the request starts (inside
    // the Ruby call that starts it), so no callback interns outside protection.
    mrb_sym header_method, data_method, done_method;
};

// Recovers the record from the user_data that start pointed back at it; the HttpClientRequest is
// embedded in that record, so both share one allocation.
RubyHttpRequest *ruby_side(HttpClientRequest *request) { return static_cast<RubyHttpRequest *>(request->user_data); }

// Runs under mlk_ruby_protect_logged from write_progress, so anything mrb_hash_set raises is
// caught there. Each call rewrites all six keys from the request's current counters and flag, and
// leaves no key stale.
mrb_value update_hash(mrb_state *mrb, void *userdata) {
    const auto *r = static_cast<const RubyHttpRequest *>(userdata);
    const HttpClientRequest &q = r->request;
    mrb_value h = r->hash;
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "complete")), mrb_bool_value(q.complete != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "http_response_code")),
                 mrb_int_value(mrb, q.http_response_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "request_written")),
                 mrb_int_value(mrb, q.request_written));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "request_total")), mrb_int_value(mrb, q.request_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "response_read")), mrb_int_value(mrb, q.response_read));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "response_total")),
                 mrb_int_value(mrb, q.response_total));
    return mrb_nil_value();
}

// The arena save and restore drop the symbols and integers made for this update, so many progress
// updates over a long download do not pile up in the GC arena.
void write_progress(RubyHttpRequest *r) {
    mrb_state *mrb = r->mrb;
    const int ai = mrb_gc_arena_save(mrb);
    mlk_ruby_protect_logged(mrb, update_hash, r, nullptr);
    mrb_gc_arena_restore(mrb, ai);
}

// callbacks.method(args...), protected; the arena is as it was afterwards.
mrb_value call_back(RubyHttpRequest *r, mrb_sym method, mrb_int argc, const MlkArg *args) {
    const int ai = mrb_gc_arena_save(r->mrb);
    const mrb_value result = mlk_ruby_call_args(r->mrb, r->callbacks, method, argc, args, nullptr);
    mrb_gc_arena_restore(r->mrb, ai);
    return result;
}

// Progress is written before the null checks, so the Hash is current even when this event carries
// no header to pass on.
int on_header(HttpClientRequest *request) {
    RubyHttpRequest *r = ruby_side(request);
    write_progress(r);
    // A missing name or value skips Ruby and answers 0, the same as a falsy callback result.
    if (!request->header_name || !request->data) {
        return 0;
    }
    const MlkArg args[] = {
        mlk_arg_str(request->header_name, static_cast<size_t>(request->header_name_length)),
        mlk_arg_str(reinterpret_cast<const char *>(request->data), static_cast<size_t>(request->data_length)),
    };
    // mrb_test makes nil and false 0 and any other result 1, which is what the client gets back.
    return mrb_test(call_back(r, r->header_method, 2, args)) ? 1 : 0;
}

// Same shape as on_header with one argument: progress first, 0 for a null chunk, otherwise the
// truthiness of http_response_data.
int on_data(HttpClientRequest *request) {
    RubyHttpRequest *r = ruby_side(request);
    write_progress(r);
    if (!request->data) {
        return 0;
    }
    const MlkArg args[] = {
        mlk_arg_str(reinterpret_cast<const char *>(request->data), static_cast<size_t>(request->data_length)),
    };
    return mrb_test(call_back(r, r->data_method, 1, args)) ? 1 : 0;
}

// Unregisters both roots and frees the record, including its embedded HttpClientRequest, so
// neither r nor that request may be touched afterwards.
void forget(RubyHttpRequest *r) {
    mrb_gc_unregister(r->mrb, r->hash);
    mrb_gc_unregister(r->mrb, r->callbacks);
    SDL_free(r);
}

// Final progress goes into the Hash before http_done runs, so the callback sees the finished
// values. Its result is ignored, and forget must come last because it frees the request this
// callback was given.
void on_done(HttpClientRequest *request) {
    RubyHttpRequest *r = ruby_side(request);
    write_progress(r);
    call_back(r, r->done_method, 0, nullptr);
    forget(r);
}

// Raises TypeError for a non-String and ArgumentError for a String with a
// zero byte; called for every list before anything is allocated.
void check_texts(mrb_state *mrb, const mrb_value *values, mrb_int count) {
    // Every value is checked before texts_of runs, so a raise here happens before any allocation
    // that would otherwise leak.
    for (mrb_int i = 0; i < count; ++i) {
        ffi_check_string(mrb, values[i]);
        mrb_value v = values[i];
        // The copy v is what gets passed by address; only the check for a zero byte matters, and
        // the returned pointer is unused.
        mrb_string_value_cstr(mrb, &v);
    }
}

// Texts of checked Strings, null-terminated, in a list freed with SDL_free;
// null when out of memory. Raises nothing.
const char **texts_of(const mrb_value *values, mrb_int count) {
    // One extra zeroed slot ends the list; for count 2 there are three slots and texts[2] stays
    // null. The entries borrow the Strings' bytes, so they are valid only while those argument
    // Strings live unchanged.
    auto **texts = static_cast<const char **>(SDL_calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (!texts) {
        return nullptr;
    }
    for (mrb_int i = 0; i < count; ++i) {
        texts[i] = RSTRING_PTR(values[i]);
    }
    return texts;
}

// kind picks which fields matter. url and headers go to every method, fields only to POST_FORM,
// body and body_length only to POST_BODY, and path only to PUT.
struct StartCall {
    int kind;
    const char *url;
    const char *const *headers;
    const char *const *fields;
    const char *body;
    mrb_int body_length;
    const char *path;
};

// Makes the record and its Hash, starts the request, and answers the Hash or
// nil when the request did not start.
mrb_value start(mrb_state *mrb, mrb_value callbacks, const StartCall &call) {
    // Interning comes before the calloc, so anything it raises leaves no record behind.
    const mrb_sym header_method = mrb_intern_lit(mrb, "http_response_header");
    const mrb_sym data_method = mrb_intern_lit(mrb, "http_response_data");
    const mrb_sym done_method = mrb_intern_lit(mrb, "http_done");
    auto *r = static_cast<RubyHttpRequest *>(SDL_calloc(1, sizeof(RubyHttpRequest)));
    if (!r) {
        log_error("HTTP", "Out of memory!");
        return mrb_nil_value();
    }
    r->header_method = header_method;
    r->data_method = data_method;
    r->done_method = done_method;
    r->request.user_data = r;
    r->request.on_header = on_header;
    r->request.on_data = on_data;
    r->request.on_done = on_done;
    r->mrb = mrb;
    r->callbacks = callbacks;
    r->hash = mrb_hash_new(mrb);
    // The record lives in SDL memory that the GC does not scan, so both values need explicit roots
    // to survive until on_done or a failed start calls forget.
    mrb_gc_register(mrb, r->hash);
    mrb_gc_register(mrb, r->callbacks);
    // calloc zeroed the request, so the Hash starts with complete false and all four counters 0
    // before any network event.
    write_progress(r);
    int started = 0;
    // An unknown kind leaves started at 0, and the caller gets nil.
    switch (call.kind) {
        case HTTP_METHOD_GET:
            started = http_get(call.url, call.headers, &r->request);
            break;
        case HTTP_METHOD_HEAD:
            started = http_head(call.url, call.headers, &r->request);
            break;
        case HTTP_METHOD_POST_FORM:
            started = http_post(call.url, call.headers, call.fields, &r->request);
            break;
        case HTTP_METHOD_POST_BODY:
            started = http_post_body(call.url, call.headers, call.body, static_cast<uint64_t>(call.body_length),
                                     &r->request);
            break;
        case HTTP_METHOD_PUT:
            started = http_put(call.url, call.headers, call.path, &r->request);
            break;
        default:
            break;
    }
    // A request that did not start releases its roots and record here, and nil tells Ruby there is
    // no progress Hash.
    if (!started) {
        forget(r);
        return mrb_nil_value();
    }
    return r->hash;
}

// Takes ownership of fields and frees it on every path, including when the header list cannot be
// allocated. header_texts is freed as soon as start returns, whether or not the request started.
mrb_value start_with_headers(mrb_state *mrb, mrb_value callbacks, StartCall call, const mrb_value *headers,
                             mrb_int header_count, const char **fields) {
    const char **header_texts = headers ? texts_of(headers, header_count) : nullptr;
    if (headers && !header_texts) {
        SDL_free(fields);
        log_error("HTTP", "Out of memory!");
        return mrb_nil_value();
    }
    call.headers = header_texts;
    call.fields = fields;
    const mrb_value result = start(mrb, callbacks, call);
    SDL_free(header_texts);
    SDL_free(fields);
    return result;
}

mrb_value misc_http_get_or_head(mrb_state *mrb, int kind) {
    mrb_value callbacks;
    const char *url = nullptr;
    const mrb_value *headers = nullptr;
    mrb_int header_count = 0;
    // "oza!" gives headers a null pointer when Ruby passes nil. The count is still guarded, so nil
    // headers check zero values.
    mrb_get_args(mrb, "oza!", &callbacks, &url, &headers, &header_count);
    check_texts(mrb, headers, headers ? header_count : 0);
    StartCall call = {kind, url, nullptr, nullptr, nullptr, 0, nullptr};
    return start_with_headers(mrb, callbacks, call, headers, header_count, nullptr);
}

}  // namespace

extern "C" {

mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value) { return misc_http_get_or_head(mrb, HTTP_METHOD_GET); }

mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value) { return misc_http_get_or_head(mrb, HTTP_METHOD_HEAD); }

mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value) {
    mrb_value callbacks;
    const char *url = nullptr;
    const mrb_value *headers = nullptr;
    mrb_int header_count = 0;
    const mrb_value *fields = nullptr;
    mrb_int field_count = 0;
    mrb_get_args(mrb, "oza!a!", &callbacks, &url, &headers, &header_count, &fields, &field_count);
    check_texts(mrb, headers, headers ? header_count : 0);
    check_texts(mrb, fields, fields ? field_count : 0);
    // The fields are checked before this allocation. If it fails, nil returns before any header
    // list or record exists, so nothing needs freeing.
    const char **field_texts = fields ? texts_of(fields, field_count) : nullptr;
    if (fields && !field_texts) {
        log_error("HTTP", "Out of memory!");
        return mrb_nil_value();
    }
    StartCall call = {HTTP_METHOD_POST_FORM, url, nullptr, nullptr, nullptr, 0, nullptr};
    return start_with_headers(mrb, callbacks, call, headers, header_count, field_texts);
}

mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value) {
    mrb_value callbacks;
    const char *url = nullptr;
    const mrb_value *headers = nullptr;
    mrb_int header_count = 0;
    const char *body = nullptr;
    mrb_int body_length = 0;
    mrb_get_args(mrb, "oza!s", &callbacks, &url, &headers, &header_count, &body, &body_length);
    check_texts(mrb, headers, headers ? header_count : 0);
    StartCall call = {HTTP_METHOD_POST_BODY, url, nullptr, nullptr, body, body_length, nullptr};
    return start_with_headers(mrb, callbacks, call, headers, header_count, nullptr);
}

mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value) {
    mrb_value callbacks;
    const char *url = nullptr;
    const mrb_value *headers = nullptr;
    mrb_int header_count = 0;
    const char *path = nullptr;
    mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &path);
    check_texts(mrb, headers, headers ? header_count : 0);
    StartCall call = {HTTP_METHOD_PUT, url, nullptr, nullptr, nullptr, 0, path};
    return start_with_headers(mrb, callbacks, call, headers, header_count, nullptr);
}

// The handle's pointer is cleared before httpserver_respond, so a second call on the same handle
// finds null and returns nil without answering again.
mrb_value ffi_misc_http_respond(mrb_state *mrb, mrb_value) {
    mrb_value handle;
    mrb_int status = 0;
    const char *body = nullptr;
    mrb_int body_length = 0;
    const mrb_value *headers = nullptr;
    mrb_int header_count = 0;
    mrb_get_args(mrb, "ois!a!", &handle, &status, &body, &body_length, &headers, &header_count);
    auto *request = static_cast<HttpServerRequest *>(ffi_cptr_get(handle));
    if (!request) {
        return mrb_nil_value();
    }
    // Out-of-range codes collapse to 500. For example, 1200 and -1 both become 500, while 404
    // passes unchanged.
    if (status < 0 || status > 999) {
        status = 500;  // three digits in the status line
    }
    // The headers are checked before the handle is cleared, so a raise here leaves the request
    // answerable by a later call.
    check_texts(mrb, headers, headers ? header_count : 0);
    const char **lines = headers ? texts_of(headers, header_count) : nullptr;
    ffi_cptr_set(handle, nullptr);
    httpserver_respond(request, static_cast<int>(status), lines, lines ? static_cast<uint32_t>(header_count) : 0,
                       body, static_cast<uint64_t>(body ? body_length : 0));
    SDL_free(lines);
    return mrb_nil_value();
}

mrb_value ffi_misc_httpserver_init(mrb_state *mrb, mrb_value) {
    mrb_int port = 0;
    mrb_get_args(mrb, "i", &port);
    // Values that do not fit uint16_t, such as 70000 or -1, are logged and never reach
    // httpserver_init.
    if (port < 0 || port > 65535) {
        log_error("HTTPServer", "Port %lld is not a TCP port; the server stays off.", static_cast<long long>(port));
        return mrb_nil_value();
    }
    httpserver_init(static_cast<uint16_t>(port));
    return mrb_nil_value();
}

}  // extern "C"

namespace {

// Shared between the protected deliver_one and its caller, which reads built afterwards to decide
// who frees the request.
struct Delivery {
    mrb_value runtime;
    HttpServerRequest *request;
    int built;  // the handle exists: from here on the runtime may hold the request
};

mrb_value deliver_one(mrb_state *mrb, void *userdata) {
    auto *d = static_cast<Delivery *>(userdata);
    const HttpServerRequest *q = d->request;
    mrb_value headers = mrb_hash_new(mrb);
    // Each header line is split into a name length and a value pointer. mrb_hash_set overwrites on
    // repeat, so when a name appears twice the last value wins.
    for (uint32_t i = 0; i < q->header_count; ++i) {
        const char *line = q->headers[i];
        size_t name_length = 0;
        const char *value = nullptr;
        httpserver_split_header(line, &name_length, &value);
        mrb_hash_set(mrb, headers, mrb_str_new(mrb, line, static_cast<mrb_int>(name_length)),
                     mrb_str_new_cstr(mrb, value));
    }
    // Null address, method or uri arrive in Ruby as empty Strings rather than nil.
    mrb_value address = mrb_str_new_cstr(mrb, q->address ? q->address : "");
    mrb_value method = mrb_str_new_cstr(mrb, q->method ? q->method : "");
    mrb_value uri = mrb_str_new_cstr(mrb, q->uri ? q->uri : "");
    mrb_value body = mrb_str_new(mrb, reinterpret_cast<const char *>(q->body), static_cast<mrb_int>(q->body_length));
    mrb_value handle = ffi_cptr_new(mrb, d->request);
    // A nil handle returns before built is set, so the caller still frees the request.
    if (mrb_nil_p(handle)) {
        return mrb_nil_value();
    }
    // From here ownership passes to the handle. Even if new_http_request raises, the caller does
    // not free the request, and the runtime must answer it through http_respond.
    d->built = 1;
    mrb_value argv[] = {address, method, uri, headers, body, handle};
    return mrb_funcall_argv(mrb, d->runtime, mrb_intern_lit(mrb, "new_http_request"), 6, argv);
}

}  // namespace

extern "C" {

void ffi_http_deliver_requests(mrb_state *mrb, mrb_value runtime, HttpServerRequest *requests) {
    // Each request is cut from the list before it is handled, so freeing it never reaches the
    // requests after it.
    while (HttpServerRequest *request = requests) {
        requests = request->next;
        request->next = nullptr;
        // Without a state or a runtime, every remaining request is freed unseen.
        if (!mrb || mrb_nil_p(runtime)) {
            httpserver_free_request(request);
            continue;
        }
        // The arena is restored per request, so the Strings and Hash built for one delivery do not
        // accumulate across a long list.
        const int ai = mrb_gc_arena_save(mrb);
        Delivery d = {runtime, request, 0};
        mlk_ruby_protect_logged(mrb, deliver_one, &d, nullptr);
        if (!d.built) {
            httpserver_free_request(request);  // Ruby never saw it: close its connection
        }
        mrb_gc_arena_restore(mrb, ai);
    }
}

}  // extern "C"

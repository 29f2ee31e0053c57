// FFI::Misc's HTTP doors (client requests, the server's answers and start)
// and the hand-off of the server's requests to the runtime.
#ifndef MLK_BINDINGS_FFI_HTTP_H
#define MLK_BINDINGS_FFI_HTTP_H

#include <mruby.h>

#include "net/httpserver.h"

#ifdef __cplusplus
extern "C" {
#endif

// http_get(callbacks, url, headers) and http_head: the progress Hash, or nil when the request did not start.
mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value self);
// http_post(callbacks, url, headers, fields): fields alternate names and values.
mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value self);
// http_post_body(callbacks, url, headers, body).
mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value self);
// http_put(callbacks, url, headers, path): uploads a file of the virtual file system.
mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value self);
// http_respond(handle, status, body, headers): answers a request once; nil.
mrb_value ffi_misc_http_respond(mrb_state *mrb, mrb_value self);
// httpserver_init(port): starts the development server; nil (the log holds failures).
mrb_value ffi_misc_httpserver_init(mrb_state *mrb, mrb_value self);

// Hands each request of the list to runtime.new_http_request (protected); a
// request Ruby never received is freed and its connection closed.
void ffi_http_deliver_requests(mrb_state *mrb, mrb_value runtime, HttpServerRequest *requests);

#ifdef __cplusplus
}
#endif

#endif

#include "net/http.h"

// Requests arrive with the HTTP client; until then there is nothing to advance.

extern "C" {

void http_tick(void) {}

void http_quit(void) {}

}  // extern "C"

#include "net/httpserver.h"

// The server arrives with the development tools; until then it never runs.

extern "C" {

void httpserver_quit(void) {}

}  // extern "C"

// The development HTTP server.
#ifndef MLK_NET_HTTPSERVER_H
#define MLK_NET_HTTPSERVER_H

#ifdef __cplusplus
extern "C" {
#endif

// Answers and closes every connection and stops listening.
void httpserver_quit(void);

#ifdef __cplusplus
}
#endif

#endif

// HTTP client requests made by games.
#ifndef MLK_NET_HTTP_H
#define MLK_NET_HTTP_H

#ifdef __cplusplus
extern "C" {
#endif

// Advances the transfers in flight; called once per simulation tick.
void http_tick(void);
// Releases the client and everything it holds.
void http_quit(void);

#ifdef __cplusplus
}
#endif

#endif

// HTTP client requests made by games.
#ifndef MLK_NET_HTTP_H
#define MLK_NET_HTTP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Advances the transfers in flight; called once per simulation tick.
void http_tick(void);
// Releases the client and everything it holds.
void http_quit(void);
// The machine's own address as numeric text (IPv4 preferred, loopback skipped);
// 0 (SDL error set, output empty when capacity allows) if none fits.
int network_get_local_address(char *output, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif

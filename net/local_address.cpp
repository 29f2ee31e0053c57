/*
 * Finds an address of this machine other than loopback, as numeric text. It walks the getifaddrs
 * list, skips entries with no name or address and the interface named "lo", and keeps the first
 * IPv4 address not starting with "127." and the first IPv6 address other than "::1". The IPv4 one
 * wins when both exist. Every failure sets an SDL error and returns 0.
 */
#include <SDL.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/http.h"

namespace {

// Numeric text of an interface address; false for families other than IPv4/IPv6.
bool numeric_text(const sockaddr *addr, char *out, size_t capacity) {
    // getnameinfo needs the exact structure length for the family, so families other than IPv4 and
    // IPv6 are refused before the call.
    socklen_t length;
    if (addr->sa_family == AF_INET) {
        length = sizeof(sockaddr_in);
    } else if (addr->sa_family == AF_INET6) {
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    return getnameinfo(addr, length, out, static_cast<socklen_t>(capacity), nullptr, 0, NI_NUMERICHOST) == 0;
}

}  // namespace

extern "C" {

int network_get_local_address(char *output, size_t capacity) {
    if (capacity == 0) {
        SDL_SetError("no room for an address");
        return 0;
    }
    output[0] = '\0';
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        SDL_SetError("can't enumerate the network interfaces");
        return 0;
    }
    char ipv4[NI_MAXHOST] = "";
    char ipv6[NI_MAXHOST] = "";
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_name || !i->ifa_addr || SDL_strcmp(i->ifa_name, "lo") == 0) {
            continue;
        }
        char text[NI_MAXHOST];
        if (!numeric_text(i->ifa_addr, text, sizeof text)) {
            continue;
        }
        if (i->ifa_addr->sa_family == AF_INET) {
            if (!ipv4[0] && SDL_strncmp(text, "127.", 4) != 0) {
                SDL_strlcpy(ipv4, text, sizeof ipv4);
            }
        } else if (!ipv6[0] && SDL_strcmp(text, "::1") != 0) {
            SDL_strlcpy(ipv6, text, sizeof ipv6);
        }
    }
    freeifaddrs(list);
    const char *chosen = ipv4[0] ? ipv4 : ipv6;
    if (!chosen[0]) {
        SDL_SetError("no network address besides the loopback");
        return 0;
    }
    // An address that needs more than capacity bytes with its terminator fails rather than being
    // cut short.
    if (SDL_strlen(chosen) + 1 > capacity) {
        SDL_SetError("the address does not fit");
        return 0;
    }
    SDL_strlcpy(output, chosen, capacity);
    return 1;
}

}  // extern "C"

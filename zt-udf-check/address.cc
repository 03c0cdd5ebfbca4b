// SPDX-License-Identifier: MIT
#include "address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>

namespace zt_check {

void address_text(const sockaddr_storage &addr, int addrlen, char (&out)[ADDRESS_TEXT_SIZE]) {
    char host[INET6_ADDRSTRLEN];
    char port[sizeof "65535"];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&addr), static_cast<socklen_t>(addrlen),
                    host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        snprintf(out, sizeof out, "?");
        return;
    }
    if (addr.ss_family == AF_INET6) {
        snprintf(out, sizeof out, "[%s]:%s", host, port);
    } else {
        snprintf(out, sizeof out, "%s:%s", host, port);
    }
}

}  // namespace zt_check

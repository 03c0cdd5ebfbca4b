// SPDX-License-Identifier: MIT
// A UDP socket on 127.0.0.1 at a port the kernel picks: what the tests'
// collectors listen on.
#ifndef BELQUIN_TESTS_SUPPORT_LOOPBACK_UDP_H
#define BELQUIN_TESTS_SUPPORT_LOOPBACK_UDP_H

#include <cstdint>

// Returns the bound socket (close-on-exec) and its port in *port, or -1 with
// errno set. A receive_buffer_bytes above 0 asks for that much receive
// buffer, beyond rmem_max where the process may (CAP_NET_ADMIN).
int open_loopback_udp(int receive_buffer_bytes, uint16_t *port);

#endif

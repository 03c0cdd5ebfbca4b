// SPDX-License-Identifier: MIT
// Ports on 127.0.0.1 (and ::1): a UDP socket at a port the kernel picks (what the
// tests' collectors listen on), and ports that were free a moment ago, for
// programs that cannot be told to pick one themselves or for a destination
// where nothing listens.
#pragma once

#include <cstdint>

namespace test_support {

// Returns the bound socket (close-on-exec) and its port in *port, or -1 with
// errno set. A receive_buffer_bytes above 0 asks for that much receive
// buffer, beyond rmem_max where the process may (CAP_NET_ADMIN).
int open_loopback_udp(int receive_buffer_bytes, uint16_t *port);

// The same on ::1, at port `wanted` (0: a port the kernel picks), for
// instance the port of an IPv4 listener, so that a test can tell which
// family a sender picked.
int open_loopback_udp6(int receive_buffer_bytes, uint16_t wanted, uint16_t *port);

// Bound once, then released; 0 when no socket could be bound.
uint16_t free_udp_port();
uint16_t free_tcp_port();

}  // namespace test_support

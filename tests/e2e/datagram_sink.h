// SPDX-License-Identifier: MIT
// The test's own collectors: a UDP socket on loopback that plays the statsd
// daemon, and a unix datagram socket that plays /dev/log for the programs
// run under tests/support/private-mounts.
#ifndef E2E_DATAGRAM_SINK_H
#define E2E_DATAGRAM_SINK_H

#include <string>
#include <vector>

// UDP on 127.0.0.1 with a port chosen by the kernel; *port receives it.
// Returns the socket, or -1.
int open_udp_sink(int *port);

// A unix datagram socket bound at path (replaced if it exists). Returns the
// socket, or -1.
int open_unix_sink(const std::string &path);

// Collects datagrams: waits up to first_timeout_seconds for the first one,
// then keeps reading until the socket has been quiet for quiet_seconds.
std::vector<std::string> receive_datagrams(int fd, double first_timeout_seconds,
                                           double quiet_seconds);

// Throws away whatever is queued.
void drain_datagrams(int fd);

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_udp_port();

#endif  // E2E_DATAGRAM_SINK_H

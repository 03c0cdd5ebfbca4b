// SPDX-License-Identifier: MIT
// Real receivers for the relay's reports: a UDP statsd listener on 127.0.0.1
// and a unix datagram socket that stands in for /dev/log.
#ifndef BELQUIN_TESTS_RELAY_DATAGRAM_CAPTURE_H
#define BELQUIN_TESTS_RELAY_DATAGRAM_CAPTURE_H

#include <string>
#include <vector>

struct datagram_socket {
    int fd = -1;
    std::string address;  // the UDP port, or the unix socket's path
};

bool open_statsd_listener(datagram_socket *listener);
bool open_log_socket(const std::string &path, datagram_socket *log);
void close_datagram_socket(datagram_socket *socket);

// Every datagram queued so far, each as one text; does not wait.
std::vector<std::string> received_datagrams(const datagram_socket &socket);

#endif

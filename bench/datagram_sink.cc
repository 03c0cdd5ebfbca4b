// SPDX-License-Identifier: MIT
// A collector for the runner's services: counts what arrives until SIGTERM
// or SIGINT, then prints "DATAGRAMS BYTES". With "udp" it first prints the
// port it listens on, on a line of its own.
//
//   bench_datagram_sink udp            127.0.0.1, a free port
//   bench_datagram_sink unix PATH      a unix datagram socket, e.g. a /dev/log
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "datagram_counter.h"

int main(int argc, char **argv) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the drain thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    datagram_counter counter;
    bool opened = false;
    if (argc == 2 && strcmp(argv[1], "udp") == 0) {
        opened = open_udp_counter(&counter, 0);
        if (opened) {
            printf("%u\n", counter.port);
        }
    } else if (argc == 3 && strcmp(argv[1], "unix") == 0) {
        opened = open_unix_counter(&counter, argv[2]);
        if (opened) {
            printf("ready\n");
        }
    } else {
        fputs("usage: bench_datagram_sink udp | unix PATH\n", stderr);
        return 64;
    }
    if (!opened) {
        perror("bench_datagram_sink");
        return 1;
    }
    fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    close_counter(&counter);
    printf("%llu %llu\n", static_cast<unsigned long long>(counter.datagrams.load()),
           static_cast<unsigned long long>(counter.bytes.load()));
    return 0;
}

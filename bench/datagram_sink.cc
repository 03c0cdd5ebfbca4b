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
#include <string>

#include "datagram_listener.h"

namespace bench {

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 8 << 20;

int count_until_stopped(int argc, char **argv) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the counting thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    test_support::listener_options counting;
    counting.mode = test_support::listen_mode::count;
    counting.receive_buffer_bytes = RECEIVE_BUFFER_BYTES;
    test_support::datagram_listener counter;
    std::string error;
    if (argc == 2 && strcmp(argv[1], "udp") == 0) {
        if (!test_support::open_udp_listener(&counter, counting, &error)) {
            fprintf(stderr, "bench_datagram_sink: %s\n", error.c_str());
            return 1;
        }
        printf("%u\n", counter.port);
    } else if (argc == 3 && strcmp(argv[1], "unix") == 0) {
        if (!test_support::open_unix_listener(&counter, argv[2], counting, &error)) {
            fprintf(stderr, "bench_datagram_sink: %s\n", error.c_str());
            return 1;
        }
        printf("ready\n");
    } else {
        fputs("usage: bench_datagram_sink udp | unix PATH\n", stderr);
        return 64;
    }
    fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    test_support::close_listener(&counter);
    printf("%llu %llu\n", static_cast<unsigned long long>(counter.datagrams.load()),
           static_cast<unsigned long long>(counter.bytes.load()));
    return 0;
}

}  // namespace

}  // namespace bench

// The program's entry point stays global.
int main(int argc, char **argv) {
    return bench::count_until_stopped(argc, argv);
}

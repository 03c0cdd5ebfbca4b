// SPDX-License-Identifier: MIT
#include "server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "daemon_log.h"
#include "socket_io.h"

namespace belquind {

namespace {

// A login takes about 12 KiB of stack, TLS handshake included.
constexpr size_t THREAD_STACK_BYTES = size_t{256} * 1024;
constexpr int64_t LIMIT_MESSAGE_EVERY_MS = int64_t{60} * 1000;

struct pipe_state {
    int fd;
    bool privileged;
    connection_table connections;
    int64_t last_busy_message_ms;
    int64_t last_room_message_ms;
};

struct session_start {
    const service_context *context;
    pipe_state *pipe;
    connection_slot *slot;
    int fd;
};

void *run_session(void *argument) {
    auto *start = static_cast<session_start *>(argument);
    serve_client(*start->context, start->fd, start->pipe->privileged, &start->pipe->connections,
                 start->slot);
    delete start;
    return nullptr;
}

// At most one message of each kind a minute for each pipe.
void report_limit(const pipe_state &pipe, int64_t *last_message_ms, const char *what) {
    int64_t now = monotonic_ms();
    if (now - *last_message_ms >= LIMIT_MESSAGE_EVERY_MS) {
        *last_message_ms = now;
        log_message(LOG_WARNING, std::string(pipe.privileged ? "privileged" : "public") +
                                     " pipe: " + std::to_string(pipe.connections.limit) +
                                     " connections at once, the limit; " + what);
    }
}

void accept_one(const service_context &context, pipe_state *pipe) {
    int fd = accept4(pipe->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    bool made_room = false;
    connection_slot *slot = take_slot(&pipe->connections, fd, &made_room);
    if (slot == nullptr) {
        // Closed at once: libwbclient reports the daemon as not available,
        // and FreeRADIUS's mschap module fails the login rather than
        // rejecting it.
        close(fd);
        report_limit(*pipe, &pipe->last_busy_message_ms, "all busy, closing new ones");
        return;
    }
    if (made_room) {
        report_limit(*pipe, &pipe->last_room_message_ms,
                     "closing the one idle longest for each new one");
    }
    auto *start = new session_start{&context, pipe, slot, fd};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, run_session, start) != 0) {
        release_slot(&pipe->connections, slot);
        close(fd);
        delete start;
    }
    pthread_attr_destroy(&attributes);
}

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

void block_stop_signals() {
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int serve_pipes(const service_context &context, const listening_pipes &pipes) {
    sigset_t signals = stop_signals();
    int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    // Static: the sessions' threads count on them until the process ends.
    static pipe_state states[2];
    states[0].fd = pipes.public_fd;
    states[0].privileged = false;
    init_connection_table(&states[0].connections, MAX_PUBLIC_CONNECTIONS);
    states[1].fd = pipes.privileged_fd;
    states[1].privileged = true;
    init_connection_table(&states[1].connections, MAX_PRIVILEGED_CONNECTIONS);
    for (pipe_state &state : states) {
        state.last_busy_message_ms = -LIMIT_MESSAGE_EVERY_MS;
        state.last_room_message_ms = -LIMIT_MESSAGE_EVERY_MS;
    }
    for (;;) {
        pollfd entries[3] = {
            {signal_fd, POLLIN, 0}, {pipes.public_fd, POLLIN, 0}, {pipes.privileged_fd, POLLIN, 0}};
        if (poll(entries, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            ssize_t got = read(signal_fd, &received, sizeof received);
            close(signal_fd);
            return got == sizeof received ? static_cast<int>(received.ssi_signo) : 0;
        }
        for (int i = 0; i < 2; ++i) {
            if ((entries[i + 1].revents & POLLIN) != 0) {
                accept_one(context, &states[i]);
            }
        }
    }
}

}  // namespace belquind

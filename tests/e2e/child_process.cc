// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<char *> c_argv(const std::vector<std::string> &argv) {
    std::vector<char *> out;
    out.reserve(argv.size() + 1);
    for (const std::string &arg : argv) {
        out.push_back(const_cast<char *>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// In the child, after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::vector<char *> &argv) {
    execvp(argv[0], argv.data());
    static const char message[] = "exec failed\n";
    ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;  // the exit status says it anyway
    _exit(127);
}

int decode_wait_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Waits for the child to exit, at most timeout_seconds; 1 if it exited (and
// *status is set), 0 if the time ran out.
int wait_with_timeout(pid_t pid, int *status, double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return 1;
        }
        if (now_seconds() >= deadline) {
            return 0;
        }
        usleep(10 * 1000);
    }
}

void read_until_eof(int fd, std::string *output, double deadline) {
    char buffer[4096];
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0) {
            return;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        output->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

command_result run_command(const std::vector<std::string> &argv, const std::string &input,
                           double timeout_seconds) {
    command_result result{false, -1, "", 0.0};
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return result;
    }
    const std::vector<char *> args = c_argv(argv);
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(out_pipe[1], STDERR_FILENO);
        exec_child(args);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        return result;
    }
    // The inputs here are a few hundred bytes: they fit in the pipe.
    ssize_t written = write(in_pipe[1], input.data(), input.size());
    (void)written;  // a short write shows in the child's output
    close(in_pipe[1]);

    read_until_eof(out_pipe[0], &result.output, start + timeout_seconds);
    close(out_pipe[0]);
    int status = 0;
    if (wait_with_timeout(pid, &status, start + timeout_seconds - now_seconds()) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        result.finished = true;
    }
    result.seconds = now_seconds() - start;
    result.exit_status = decode_wait_status(status);
    return result;
}

pid_t start_service(const std::vector<std::string> &argv, const std::string &log_path) {
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        return -1;
    }
    const std::vector<char *> args = c_argv(argv);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A crashed or killed test must not leave a RADIUS server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        exec_child(args);
    }
    close(log_fd);
    if (pid > 0) {
        setpgid(pid, pid);
    }
    return pid;
}

void stop_service(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(-pid, SIGTERM);
    // Wait without reaping: while the leader is a zombie its group id cannot
    // be reused, so the SIGKILL below reaches only what it left behind (a
    // helper it was still running).
    const double deadline = now_seconds() + 5.0;
    siginfo_t info{};
    while (now_seconds() < deadline) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid) {
            break;
        }
        usleep(10 * 1000);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool service_running(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    // WNOWAIT: an exited service stays a zombie until stop_service reaps it.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool wait_for_service_text(pid_t pid, const std::string &path, const std::string &text,
                           double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        if (read_file(path).find(text) != std::string::npos) {
            return true;
        }
        if (now_seconds() >= deadline || !service_running(pid)) {
            return false;
        }
        usleep(50 * 1000);
    }
}

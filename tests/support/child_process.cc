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
#include <cstring>
#include <utility>

#include "files.h"

namespace test_support {

namespace {

// Starts programs with fork and exec and follows them until they are reaped. run_command does the
// whole round in one call: it feeds the input, collects the output and waits, all against one
// deadline. start_child instead hands back a process that leads its own group, to be watched
// through its log and ended with stop_child or wait_for_child. Both of these set pid to -1 after
// reaping, which keeps later calls from signalling an id the system may have given to another
// process.
constexpr int POLL_MS = 10;

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// In the child, after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const exec_argv &argv, const exec_argv &envp) {
    execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
    static const char MESSAGE[] = "exec failed\n";
    ssize_t written = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    (void)written;  // the exit status says it anyway
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time. 127 is also what shells return for a command not found.
    _exit(127);
}

// An exit code of 3 stays 3; death by SIGKILL, signal 9, gives 137.
int decode_wait_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Waits for the child to exit, at most timeout_seconds; true if it exited
// (and *status is set).
bool wait_with_timeout(pid_t pid, int *status, double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        // The check comes before the deadline test, so a zero or negative timeout still notices a
        // child that has already exited.
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (now_seconds() >= deadline) {
            return false;
        }
        usleep(POLL_MS * 1000);
    }
}

// True once the child has exited, without reaping it: while the leader is
// a zombie its group id cannot be reused.
bool has_exited(pid_t pid) {
    // Zeroed because WNOHANG also returns 0 when nothing has exited; si_pid then stays 0 and does
    // not match pid.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

void read_until_eof(int fd, std::string *output, double deadline) {
    char buffer[4096];
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0) {
            return;
        }
        pollfd pfd{fd, POLLIN, 0};
        // The cast drops fractions of a millisecond; adding 1 keeps the last one from becoming a
        // zero timeout and a busy loop.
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

exec_argv make_exec_argv(std::vector<std::string> texts) {
    exec_argv argv{std::move(texts), {}};
    argv.pointers.reserve(argv.texts.size() + 1);
    // The pointers are taken after the texts are in their final vector. Moving that vector hands
    // over its storage, so the strings stay where they are.
    for (std::string &text : argv.texts) {
        argv.pointers.push_back(text.data());
    }
    argv.pointers.push_back(nullptr);
    return argv;
}

std::vector<std::string> environment_with(const std::vector<std::string> &extra) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

command_result run_command(const std::vector<std::string> &argv, const std::string &input,
                           double timeout_seconds) {
    command_result result;
    int in_pipe[2];
    int out_pipe[2];
    // With O_CLOEXEC the child keeps only the dup2 copies across exec. If it also held the write
    // end of its own input, it would never see end of file there.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return result;
    }
    // Built before the fork, since allocating memory in the child could deadlock on a lock that
    // another thread held at that moment.
    const exec_argv args = make_exec_argv(argv);
    const exec_argv envp = make_exec_argv(environment_with({}));
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(out_pipe[1], STDERR_FILENO);
        exec_child(args, envp);
    }
    close(in_pipe[0]);
    // While the parent holds this write end open, reading the output can never reach end of file.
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

    // Output is drained before waiting, because a child blocked on a full pipe would never exit.
    // The wait gets what is left: 6 of 10 seconds if reading took 4.
    read_until_eof(out_pipe[0], &result.output, start + timeout_seconds);
    close(out_pipe[0]);
    int status = 0;
    if (!wait_with_timeout(pid, &status, start + timeout_seconds - now_seconds())) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        result.finished = true;
    }
    result.seconds = now_seconds() - start;
    result.exit_status = decode_wait_status(status);
    return result;
}

// True means only that the fork worked. A program that cannot be executed shows up later as exit
// status 127 and a message in the log.
bool start_child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                 const std::string &log_path, child_process *child, std::string *error) {
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        *error = "cannot open " + log_path + ": " + strerror(errno);
        return false;
    }
    const exec_argv args = make_exec_argv(argv);
    const exec_argv envp = make_exec_argv(environment_with(environment));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A crashed or killed test must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (getppid() != parent) {
            _exit(127);
        }
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        exec_child(args, envp);
    }
    close(log_fd);
    if (pid < 0) {
        *error = "cannot fork for " + argv[0] + ": " + strerror(errno);
        return false;
    }
    // Done in both processes, because either may run first: the group must exist before stop_child
    // signals it, and before the child executes its program.
    setpgid(pid, pid);
    child->pid = pid;
    child->log_path = log_path;
    return true;
}

bool child_running(const child_process &child) {
    return child.pid > 0 && !has_exited(child.pid);
}

int wait_for_child(child_process *child, std::chrono::milliseconds timeout) {
    int status = 0;
    if (child->pid <= 0 ||
        !wait_with_timeout(child->pid, &status, static_cast<double>(timeout.count()) / 1000)) {
        return -1;
    }
    child->pid = -1;
    return decode_wait_status(status);
}

void stop_child(child_process *child, std::chrono::milliseconds grace) {
    if (child->pid <= 0) {
        return;
    }
    // A negative id addresses the whole process group, so helpers the child started get the signal
    // too.
    kill(-child->pid, SIGTERM);
    const double deadline = now_seconds() + static_cast<double>(grace.count()) / 1000;
    while (now_seconds() < deadline && !has_exited(child->pid)) {
        usleep(POLL_MS * 1000);
    }
    // The leader is not reaped yet, so the group id still names its group:
    // this reaches only what it left behind (a helper it was still running).
    kill(-child->pid, SIGKILL);
    int status = 0;
    waitpid(child->pid, &status, 0);
    child->pid = -1;
}

// The whole log is searched each time, about every 50 ms. start_child appends, so text from an
// earlier run in the same file counts as well.
bool wait_for_log_text(const child_process &child, const std::string &text,
                       double timeout_seconds) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        if (read_file(child.log_path).find(text) != std::string::npos) {
            return true;
        }
        if (now_seconds() >= deadline || !child_running(child)) {
            return false;
        }
        usleep(5 * POLL_MS * 1000);
    }
}

}  // namespace test_support

// SPDX-License-Identifier: MIT
#include "collector_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace {

// Forks a program into the background with its output going to a log file, polls or stops it by
// pid, and polls files for the lines it writes. A positive pid in collector_process marks a child
// not yet reaped; collector_running and stop_collector both reset it to -1 after reaping, so later
// calls do not touch a pid the system may have reused. The port and temporary directory helpers
// keep no state and serve to prepare such a run.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(10);

// The pointers borrow the strings' buffers, so the vector behind `texts` must outlive the result
// and stay unchanged. The closing null is the end marker execve needs.
std::vector<char *> pointers_to(std::vector<std::string> *texts) {
    std::vector<char *> pointers;
    pointers.reserve(texts->size() + 1);
    for (std::string &text : *texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls: the test process has threads.
[[noreturn]] void exec_child(pid_t parent, char **argv, char **envp, const char *log_path) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would ever come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) {
        _exit(127);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_fd < 0 || log_fd < 0) {
        _exit(127);
    }
    dup2(null_fd, STDIN_FILENO);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execve(argv[0], argv, envp);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
}

uint16_t free_port(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname reads
    // back. A result of 0 means failure.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Returning 0 keeps nftw walking even when one entry cannot be removed.
int remove_entry(const char *path, const struct stat * /*info*/, int /*type*/, FTW * /*ftw*/) {
    remove(path);
    return 0;
}

}  // namespace

bool start_collector(const std::vector<std::string> &arguments,
                     const std::vector<std::string> &environment, const std::string &log_path,
                     collector_process *collector, std::string *error) {
    // The argument and environment arrays are built before fork, because allocating memory in the
    // child could deadlock on a lock another thread held.
    std::vector<std::string> argv_texts = arguments;
    std::vector<std::string> env_texts;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        env_texts.emplace_back(*entry);
    }
    env_texts.insert(env_texts.end(), environment.begin(), environment.end());
    std::vector<char *> argv = pointers_to(&argv_texts);
    std::vector<char *> envp = pointers_to(&env_texts);
    collector->log_path = log_path;

    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        exec_child(parent, argv.data(), envp.data(), log_path.c_str());
    }
    if (child < 0) {
        *error = std::string("cannot fork for ") + arguments[0] + ": " + strerror(errno);
        return false;
    }
    // Success means only that fork worked: a failed exec shows up later as a child that has ended.
    collector->pid = child;
    return true;
}

bool collector_running(collector_process *collector) {
    if (collector->pid <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(collector->pid, &status, WNOHANG) == collector->pid) {
        collector->pid = -1;
        return false;
    }
    return true;
}

void stop_collector(collector_process *collector) {
    if (collector->pid <= 0) {
        return;
    }
    kill(collector->pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    int status = 0;
    // Zero means still running; the child's pid or an error ends the loop.
    while (waitpid(collector->pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(collector->pid, SIGKILL);
            waitpid(collector->pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    collector->pid = -1;
}

std::vector<std::string> wait_for_lines(const std::string &path, size_t count,
                                        std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each round rereads the whole file, so "a\nb\nhal" yields "a" and "b" until the third
        // line is complete. A count of 0 returns after one read.
        std::string text = read_file(path);
        std::vector<std::string> lines;
        // Only whole lines count: the collector may be half-way through one.
        for (size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) {
            return lines;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

uint16_t free_udp_port() {
    return free_port(SOCK_DGRAM);
}

uint16_t free_tcp_port() {
    return free_port(SOCK_STREAM);
}

std::string make_temp_dir(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    return pattern;
}

void remove_dir_tree(const std::string &path) {
    if (!path.empty()) {
        // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
        // FTW_PHYS keeps the walk from following symbolic links out of the tree.
        nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

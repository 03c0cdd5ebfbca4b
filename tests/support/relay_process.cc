// SPDX-License-Identifier: MIT
#include "relay_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "files.h"

namespace belquin {

namespace {

std::vector<std::string> command_for(const std::vector<std::string> &arguments,
                                     const run_options &options, const std::string &rss_report) {
    std::vector<std::string> mounts;
    if (!options.devlog_socket.empty()) {
        // glibc's syslog() always writes to /dev/log: give the run a private
        // one instead of touching the host's.
        mounts = {"--devlog", options.devlog_socket};
    } else if (options.no_devlog) {
        mounts = {"--no-devlog"};
    }
    if (!options.system_cas.empty()) {
        mounts.insert(mounts.end(), {"--system-cas", options.system_cas});
    }
    if (!options.hosts_file.empty()) {
        mounts.insert(mounts.end(), {"--bind", options.hosts_file, "/etc/hosts"});
    }
    std::vector<std::string> command;
    if (!mounts.empty()) {
        command.emplace_back(PRIVATE_MOUNTS_SCRIPT);
        command.insert(command.end(), mounts.begin(), mounts.end());
        command.emplace_back("--");
    }
    if (!options.peak_rss_runner.empty()) {
        command.insert(command.end(), {options.peak_rss_runner, rss_report});
    }
    command.emplace_back(options.program.empty() ? BELQUIN_BINARY : options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Whether the entry NAME=VALUE sets a name that one of the run's own
// entries sets too.
bool overridden(const std::string &entry, const std::vector<std::string> &own) {
    size_t name_end = entry.find('=');
    for (const std::string &mine : own) {
        if (name_end != std::string::npos &&
            mine.compare(0, name_end + 1, entry, 0, name_end + 1) == 0) {
            return true;
        }
    }
    return false;
}

// The inherited environment with the run's own entries in place of those
// of the same names, built before the fork: the child of a threaded
// process must not allocate.
std::vector<std::string> environment_for(const run_options &options) {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry, options.environment)) {
            entries.emplace_back(*entry);
        }
    }
    entries.insert(entries.end(), options.environment.begin(), options.environment.end());
    return entries;
}

// Only async-signal-safe calls: the test process has threads.
[[noreturn]] void exec_child(char **argv, char **envp, int out_fd, int err_fd,
                             const run_options &options) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (options.own_network && unshare(CLONE_NEWNET) != 0) {
        _exit(126);
    }
    // The raw calls set this thread's ids alone, which is all the child
    // has; glibc's wrappers would signal threads that exist only in the
    // parent.
    if (options.user != 0 &&
        (syscall(SYS_setgroups, 0, nullptr) != 0 ||
         syscall(SYS_setresgid, options.user, options.user, options.user) != 0 ||
         syscall(SYS_setresuid, options.user, options.user, options.user) != 0)) {
        _exit(125);
    }
    if (options.address_space_limit != 0) {
        struct rlimit limit {
            options.address_space_limit, options.address_space_limit
        };
        setrlimit(RLIMIT_AS, &limit);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

void drain(int out_fd, int err_fd, std::chrono::steady_clock::time_point started,
           run_result *result) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *targets[2] = {&result->out, &result->err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                if (i == 0 && result->out.empty()) {
                    result->first_out_seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count();
                }
                targets[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
}

void record_end(int status, const struct rusage &usage,
                std::chrono::steady_clock::time_point started, run_result *result) {
    result->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result->term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result->max_rss_kb = usage.ru_maxrss;
}

// Lets a traced run go on from each stop until it ends; at its exit stop,
// calls at_exit. The stops at each exec of the chain (private-mounts execs
// belquin) are passed over, signals are handed on.
void follow_to_exit(pid_t pid, const std::function<void(pid_t)> &at_exit, int *status,
                    struct rusage *usage) {
    bool options_set = false;
    while (wait4(pid, status, 0, usage) == pid && WIFSTOPPED(*status)) {
        int signal = WSTOPSIG(*status);
        if (!options_set) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            options_set = true;
        }
        if (*status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            at_exit(pid);
            signal = 0;
        } else if (signal == SIGTRAP) {
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
}

}  // namespace

run_result run_belquin_to_its_exit(const std::vector<std::string> &arguments,
                                   const run_options &options,
                                   const std::function<void(pid_t)> &at_exit) {
    test_support::exec_argv argv =
        test_support::make_exec_argv(command_for(arguments, options, ""));
    test_support::exec_argv envp = test_support::make_exec_argv(environment_for(options));
    // Files, not pipes: the run stops now and then, with nobody draining.
    std::string out_path = test_support::make_temp_file("/tmp/belquin-out.XXXXXX");
    std::string err_path = test_support::make_temp_file("/tmp/belquin-err.XXXXXX");
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CLOEXEC);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CLOEXEC);
    run_result result;
    if (out_fd >= 0 && err_fd >= 0) {
        auto started = std::chrono::steady_clock::now();
        result.pid = fork();
        if (result.pid == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            exec_child(argv.pointers.data(), envp.pointers.data(), out_fd, err_fd, options);
        }
        int status = 0;
        struct rusage usage {};
        if (result.pid > 0) {
            follow_to_exit(result.pid, at_exit, &status, &usage);
            record_end(status, usage, started, &result);
        }
    }
    close(out_fd);
    close(err_fd);
    result.out = test_support::read_file(out_path);
    result.err = test_support::read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

run_result run_belquin(const std::vector<std::string> &arguments, const run_options &options) {
    std::string rss_report;
    if (!options.peak_rss_runner.empty()) {
        rss_report = test_support::make_temp_file("/tmp/belquin-peak-rss.XXXXXX");
    }
    test_support::exec_argv argv =
        test_support::make_exec_argv(command_for(arguments, options, rss_report));
    test_support::exec_argv envp = test_support::make_exec_argv(environment_for(options));

    run_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    auto started = std::chrono::steady_clock::now();
    result.pid = fork();
    if (result.pid == 0) {
        exec_child(argv.pointers.data(), envp.pointers.data(), out_pipe[1], err_pipe[1], options);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.while_running && result.pid > 0) {
        // Its output waits in the pipes meanwhile; a run writes far less
        // than they hold.
        options.while_running(result.pid);
    }
    drain(out_pipe[0], err_pipe[0], started, &result);
    int status = 0;
    struct rusage usage {};
    wait4(result.pid, &status, 0, &usage);
    record_end(status, usage, started, &result);
    if (!rss_report.empty()) {
        // The peak the runner wrote, or 0.
        result.max_rss_kb = strtol(test_support::read_file(rss_report).c_str(), nullptr, 10);
        unlink(rss_report.c_str());
    }
    return result;
}

}  // namespace belquin

/*
 * Runs a program as a child process and gathers its output, exit status, time and peak memory into
 * one run_result. Command line and environment are complete before the fork, so the child only
 * rearranges descriptors, applies limits and execs. The parent then closes its write ends, calls
 * the optional hook, drains both pipes to their end and reaps the child, in that order.
 */
#include "relay_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds the command from the outside in, each wrapper running what follows it. With a devlog
// socket S, a runner R and a report path P, it reads: mounts script, --devlog S, --, R P, program,
// arguments. Without mount options the script is left out.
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

// The inherited environment plus the run's own entries, built before the
// fork: the child of a threaded process must not allocate.
std::vector<std::string> environment_for(const run_options &options) {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), options.environment.begin(), options.environment.end());
    return entries;
}

// Only async-signal-safe calls: the test process has threads.
[[noreturn]] void exec_child(char **argv, char **envp, int out_fd, int err_fd,
                             const run_options &options) {
    // The pipe ends are close-on-exec, but dup2 clears that flag on the copies, so only
    // descriptors 1 and 2 carry the pipes past exec.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (options.own_network && unshare(CLONE_NEWNET) != 0) {
        _exit(126);
    }
    if (options.address_space_limit != 0) {
        struct rlimit limit {
            options.address_space_limit, options.address_space_limit
        };
        setrlimit(RLIMIT_AS, &limit);
    }
    // No PATH search is made, so argv[0] must be a path. Status 127 means exec failed, 126 that
    // the network namespace was refused.
    execve(argv[0], argv, envp);
    _exit(127);
}

// Both pipes are read in turn as data arrives: waiting on one alone could leave the child blocked
// on the other once it filled. The loop ends when every holder of the write ends has closed them.
void drain(int out_fd, int err_fd, run_result *result) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *targets[2] = {&result->out, &result->err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup sets revents though only POLLIN was asked for, so end of file still reaches
            // read(). poll skips the entries set to -1.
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
                targets[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
}

// The peak the runner wrote, or 0.
long read_rss_report(const std::string &path) {
    long kib = 0;
    FILE *report = fopen(path.c_str(), "r");
    if (report != nullptr) {
        if (fscanf(report, "%ld", &kib) != 1) {
            kib = 0;
        }
        fclose(report);
    }
    return kib;
}

}  // namespace

run_result run_belquin(const std::vector<std::string> &arguments, const run_options &options) {
    std::string rss_report;
    if (!options.peak_rss_runner.empty()) {
        // mkstemp writes the chosen name into this array, so it must be writable.
        char pattern[] = "/tmp/belquin-peak-rss.XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            rss_report = pattern;
        }
    }
    std::vector<std::string> command = command_for(arguments, options, rss_report);
    // These pointers lead into the strings of command, which must stay unchanged until the fork.
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (std::string &word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_for(options);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    run_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    auto started = std::chrono::steady_clock::now();
    result.pid = fork();
    if (result.pid == 0) {
        exec_child(argv.data(), envp.data(), out_pipe[1], err_pipe[1], options);
    }
    // While the parent held a write end, drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.while_running && result.pid > 0) {
        // Its output waits in the pipes meanwhile; a run writes far less
        // than they hold.
        options.while_running(result.pid);
    }
    // Draining comes before wait4, since a child blocked on a full pipe would never exit.
    drain(out_pipe[0], err_pipe[0], &result);
    int status = 0;
    struct rusage usage {};
    wait4(result.pid, &status, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A run that exits with 3 gives 3 and signal 0; one killed by SIGTERM gives -1 and 15.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.max_rss_kb = usage.ru_maxrss;
    if (!rss_report.empty()) {
        result.max_rss_kb = read_rss_report(rss_report);
        unlink(rss_report.c_str());
    }
    return result;
}

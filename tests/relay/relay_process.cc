#include "relay_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

std::vector<std::string> command_for(const std::vector<std::string> &arguments,
                                     const run_options &options) {
    std::vector<std::string> command;
    if (!options.devlog_socket.empty()) {
        // glibc's syslog() always writes to /dev/log: give the run a private
        // one instead of touching the host's.
        command = {PRIVATE_MOUNTS_SCRIPT, "--devlog", options.devlog_socket, "--"};
    }
    command.emplace_back(BELQUIN_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Only async-signal-safe calls: the test process has threads.
[[noreturn]] void exec_child(char **argv, int out_fd, int err_fd, const run_options &options) {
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
    execv(argv[0], argv);
    _exit(127);
}

void drain(int out_fd, int err_fd, run_result *result) {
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
                targets[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
}

}  // namespace

run_result run_belquin(const std::vector<std::string> &arguments, const run_options &options) {
    std::vector<std::string> command = command_for(arguments, options);
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (std::string &word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    run_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    auto started = std::chrono::steady_clock::now();
    result.pid = fork();
    if (result.pid == 0) {
        exec_child(argv.data(), out_pipe[1], err_pipe[1], options);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], &result);
    int status = 0;
    waitpid(result.pid, &status, 0);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

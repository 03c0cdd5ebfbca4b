// SPDX-License-Identifier: MIT
#include "belquind_process.h"

#include <grp.h>
#include <unistd.h>

#include "files.h"

namespace belquind {

namespace {

// Starts, restarts and stops belquind as a child process. start_daemon() makes the folder and
// paths, restart_daemon() reuses them, and both go through run_daemon(), which builds the command
// line and waits in start_serving_belquind() for the log to show that the daemon serves. The paths
// live in daemon_process between calls, so start_daemon() comes first and stop_daemon(), which
// removes the folder, last.
constexpr double START_SECONDS = 20.0;

bool run_daemon(int api_port, const std::vector<std::string> &extra, daemon_process *daemon,
                std::string *error) {
    return start_serving_belquind(daemon_command(*daemon, api_port, extra), daemon->log_path,
                                  &daemon->process, error);
}

}  // namespace

bool start_serving_belquind(const std::vector<std::string> &command, const std::string &log_path,
                            test_support::child_process *process, std::string *error) {
    // On a restart the log still holds the previous run's "serving " line, which would end the
    // wait below at once.
    test_support::write_file(log_path, "");
    // The wait is skipped when the child could not be started; both failures share the cleanup
    // below.
    if (!test_support::start_child(command, {}, log_path, process, error) ||
        !test_support::wait_for_log_text(*process, "serving ", START_SECONDS)) {
        *error += "belquind did not start:\n" + test_support::read_file(log_path);
        test_support::stop_child(process);
        return false;
    }
    return true;
}

// Looks up the effective group and falls back to "root" when the group database has no entry for
// it.
std::string own_group_name() {
    const struct group *entry = getgrgid(getegid());
    return entry != nullptr ? entry->gr_name : "root";
}

std::vector<std::string> daemon_command(const daemon_process &daemon, int api_port,
                                        const std::vector<std::string> &extra) {
    std::vector<std::string> command = {BELQUIND_PROGRAM,
                                        "--foreground",
                                        "--config=/dev/null",
                                        "--pipe_dir=" + daemon.pipe_dir,
                                        "--user=nobody",
                                        "--group=" + own_group_name(),
                                        "--api_host=127.0.0.1",
                                        "--api_port=" + std::to_string(api_port),
                                        "--nostatsd"};
    // The extra options follow the fixed ones, in the caller's order.
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
}

bool start_daemon(int api_port, const std::vector<std::string> &extra, daemon_process *out,
                  std::string *error) {
    out->work_dir = test_support::make_temp_dir("belquind-test");
    if (out->work_dir.empty()) {
        *error = "cannot make a work folder";
        return false;
    }
    // nobody must reach nothing in it: the daemon keeps its sockets open.
    out->pipe_dir = out->work_dir + "/winbindd";
    out->log_path = out->work_dir + "/belquind.log";
    // After a failed start the work folder stays, and out->work_dir still names it.
    return run_daemon(api_port, extra, out, error);
}

bool restart_daemon(int api_port, const std::vector<std::string> &extra, daemon_process *daemon,
                    std::string *error) {
    // The old process must be gone first, as the new one uses the same pipe folder and log.
    test_support::stop_child(&daemon->process);
    return run_daemon(api_port, extra, daemon, error);
}

void stop_daemon(daemon_process *daemon) {
    // The child is stopped before its folder is removed, so that it does not lose its sockets and
    // log while running.
    test_support::stop_child(&daemon->process);
    test_support::remove_dir_tree(daemon->work_dir);
    daemon->work_dir.clear();
}

}  // namespace belquind

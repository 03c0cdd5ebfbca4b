// SPDX-License-Identifier: MIT
// The built belquind run as a service of a test: its pipes in a folder of
// the test's own (--pipe_dir), the API where the test says, its messages
// in a log file. For belquind's suites and the end-to-end ones, which run
// it beside FreeRADIUS.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace belquind {

struct daemon_process {
    test_support::child_process process;
    std::string work_dir;  // holds the pipes' folders and the log
    std::string pipe_dir;  // work_dir + "/winbindd"
    std::string log_path;
};

// Makes a work folder, then starts belquind --foreground with the API at
// 127.0.0.1:api_port and the extra options, and waits until it serves.
// As root it runs as nobody once its sockets exist, with the group of the
// privileged pipe the test's own. False with *error (the daemon's log)
// when it did not come up.
bool start_daemon(int api_port, const std::vector<std::string> &extra, daemon_process *out,
                  std::string *error);

// Starts it again in the same folder, as after a restart.
bool restart_daemon(int api_port, const std::vector<std::string> &extra, daemon_process *daemon,
                    std::string *error);

// SIGTERM, then the folder goes.
void stop_daemon(daemon_process *daemon);

// The command line start_daemon runs, for tests that run it themselves.
std::vector<std::string> daemon_command(const daemon_process &daemon, int api_port,
                                        const std::vector<std::string> &extra);

// Starts `command` (belquind --foreground and its options, behind nsenter
// or not) with its messages in `log_path`, emptied first, and waits until
// it serves. False with *error (the log) when it did not come up.
bool start_serving_belquind(const std::vector<std::string> &command, const std::string &log_path,
                            test_support::child_process *process, std::string *error);

// The name of this process's group, for --group.
std::string own_group_name();

}  // namespace belquind

// SPDX-License-Identifier: MIT
// A throwaway MariaDB server for the plug-in's integration tests.
//
// The server gets its own data directory, socket and log under one temporary
// directory, and runs in a private mount namespace whose /usr/local is a
// directory of that tree: the plug-in finds the test's configuration at its
// fixed path while the host's /usr/local is never touched.
#pragma once

#include <sys/types.h>

#include <string>

#include "child_process.h"
#include "verdict.h"

namespace test_support {

struct mariadb_server_options {
    std::string install_db_program;     // mariadb-install-db
    std::string server_program;         // mariadbd
    std::string private_mounts_script;  // tests/support/private-mounts
    std::string plugin_dir;             // directory holding the built plug-in
    std::string plugin_config;          // text of the plug-in's configuration file
};

// The options of a suite's server: the programs and the built plug-in's
// folder come from the test target's compile definitions.
#if defined(MARIADB_INSTALL_DB_PROGRAM) && defined(MARIADBD_PROGRAM) && \
    defined(PRIVATE_MOUNTS_SCRIPT) && defined(ZT_UDF_PLUGIN_DIR)
inline mariadb_server_options built_plugin_server_options(const std::string &plugin_config) {
    mariadb_server_options options;
    options.install_db_program = MARIADB_INSTALL_DB_PROGRAM;
    options.server_program = MARIADBD_PROGRAM;
    options.private_mounts_script = PRIVATE_MOUNTS_SCRIPT;
    options.plugin_dir = ZT_UDF_PLUGIN_DIR;
    options.plugin_config = plugin_config;
    return options;
}
#endif

struct mariadb_server {
    std::string work_dir;  // removed by stop_mariadb_server
    std::string socket_path;
    std::string error_log;
    child_process child;    // the process we started; private-mounts execs into mariadbd
    pid_t server_pid = -1;  // from the server's pid file: the process id the plug-in sees
};

// The resident memory of process `pid` in KiB (VmRSS), or -1 when it cannot
// be read.
long resident_kb(pid_t pid);

// Why a throwaway server cannot run on this machine (it needs root for the
// private mount namespace, and both programs installed), or "" when it can.
std::string mariadb_server_unavailable(const std::string &server_program,
                                       const std::string &install_db_program);

// Installs a fresh data directory, starts the server and waits until it
// accepts connections on its socket. On failure the partly started server is
// stopped, its tree removed, and `error` says why (with the log's tail).
bool start_mariadb_server(const mariadb_server_options &options, mariadb_server *server,
                          std::string *error);

// Stops the server and starts it again on the same data directory, socket
// and log, with `options` (another plug-in folder, say); on failure it is
// stopped and its tree removed, as by start_mariadb_server.
bool restart_mariadb_server(const mariadb_server_options &options, mariadb_server *server,
                            std::string *error);

// True while both the process we started and the server it became run.
bool mariadb_server_running(const mariadb_server &server);

// SIGTERM, then SIGKILL if the server has not ended in time; removes the tree.
// Safe to call on a server that never started, and more than once.
void stop_mariadb_server(mariadb_server *server);

}  // namespace test_support

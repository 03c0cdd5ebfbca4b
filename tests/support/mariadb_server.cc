// SPDX-License-Identifier: MIT
#include "mariadb_server.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "files.h"

namespace test_support {

namespace {

// Runs a temporary MariaDB server through its whole life. Starting makes a work directory, writes
// the plug-in configuration, installs the data directory, launches the server and polls its socket
// until it answers. The mariadb_server record carries the paths, the child process and the
// server's pid between these steps. A failed step after the directory is made goes through
// stop_mariadb_server, which ends the child before it removes the tree. Restarting repeats only
// the launch and the wait.
constexpr const char *PLUGIN_CONFIG_DIR = "/usr_local/zt/var/conf";
// Relative to the work directory. launch_server hands work_dir + "/usr_local" to the private
// mounts script as the server's /usr/local, so both paths must begin with "/usr_local".
constexpr const char *PLUGIN_CONFIG_FILE = "/usr_local/zt/var/conf/mariadb_zt_udf";
constexpr auto INSTALL_TIMEOUT = std::chrono::milliseconds(120000);
constexpr int START_TIMEOUT_MS = 60000;
constexpr auto STOP_TIMEOUT = std::chrono::milliseconds(60000);
constexpr int POLL_MS = 20;

void sleep_ms(int ms) {
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// A socket file may exist with nobody listening, so only a successful connect counts. The
// connection is closed at once, with nothing sent.
bool socket_accepts(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array; snprintf cuts a longer path and always ends it with a zero
    // byte.
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

pid_t read_pid_file(const std::string &path) {
    std::string text = read_file(path);
    // A missing or empty file gives 0, which wait_until_ready takes as "not there yet".
    return static_cast<pid_t>(strtol(text.c_str(), nullptr, 10));
}

bool install_data_dir(const mariadb_server_options &options, const std::string &work_dir,
                      std::string *error) {
    const std::string log = work_dir + "/install.log";
    child_process install;
    // The script writes the install log itself; this one gets only what
    // bash may say.
    if (!start_child({"bash", MARIADB_SERVER_SCRIPT, "install", work_dir},
                     {"MARIADB_INSTALL_DB_PROGRAM=" + options.install_db_program},
                     work_dir + "/install-command.log", &install, error)) {
        return false;
    }
    // A negative status is handled as an install that has not finished, so the child is stopped
    // before its logs are read. A positive one is a failed install that has already ended.
    const int status = wait_for_child(&install, INSTALL_TIMEOUT);
    if (status < 0) {
        stop_child(&install, std::chrono::milliseconds(0));
        *error = "mariadb-install-db did not finish:\n" + tail_of_file(log) +
                 tail_of_file(work_dir + "/install-command.log");
        return false;
    }
    if (status != 0) {
        *error = "mariadb-install-db failed:\n" + tail_of_file(log) +
                 tail_of_file(work_dir + "/install-command.log");
        return false;
    }
    return true;
}

bool launch_server(const mariadb_server_options &options, mariadb_server *server,
                   std::string *error) {
    // Only starts the process; wait_until_ready must follow before the server is used. Of the
    // options, the mounts script, plug-in folder and server program are used here.
    const std::string &dir = server->work_dir;
    // The script runs mariadbd in its place, with the error log it names
    // (server->error_log).
    return start_child(
        {options.private_mounts_script, "--usr-local", dir + "/usr_local", "--", "bash",
         MARIADB_SERVER_SCRIPT, "run", dir, server->socket_path, options.plugin_dir},
        {"MARIADBD_PROGRAM=" + options.server_program}, dir + "/server.out", &server->child, error);
}

// The socket appears once the server listens; the pid file is written before.
bool wait_until_ready(mariadb_server *server, std::string *error) {
    std::string pid_file = server->work_dir + "/mariadbd.pid";
    // Only the pauses are counted: 60000 / 20 gives up to 3000 rounds, and the time the checks
    // take comes on top.
    for (int waited = 0; waited < START_TIMEOUT_MS; waited += POLL_MS) {
        // Checked before the socket, so that a server that dies early is reported at once with its
        // logs instead of after the full timeout.
        if (!child_running(server->child)) {
            stop_child(&server->child);
            *error = "mariadbd ended during start-up:\n" + tail_of_file(server->error_log) +
                     tail_of_file(server->work_dir + "/server.out");
            return false;
        }
        if (socket_accepts(server->socket_path)) {
            server->server_pid = read_pid_file(pid_file);
            // An answering socket alone is not enough: mariadb_server_running needs a real pid, so
            // without one the loop goes round again.
            if (server->server_pid > 0) {
                return true;
            }
        }
        sleep_ms(POLL_MS);
    }
    *error = "mariadbd did not accept connections in time:\n" + tail_of_file(server->error_log);
    // The child may still be running here; both callers stop it through stop_mariadb_server.
    return false;
}

}  // namespace

std::string mariadb_server_unavailable(const std::string &server_program,
                                       const std::string &install_db_program) {
    if (geteuid() != 0) {
        return "root is needed: the server runs in a private mount namespace";
    }
    if (access(server_program.c_str(), X_OK) != 0 ||
        access(install_db_program.c_str(), X_OK) != 0) {
        return "mariadb-server is not installed (mariadbd, mariadb-install-db)";
    }
    return "";
}

bool start_mariadb_server(const mariadb_server_options &options, mariadb_server *server,
                          std::string *error) {
    char dir_template[] = "/tmp/zt-udf-mariadb.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        *error = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    // Set as soon as the directory exists, since stop_mariadb_server finds the tree to remove
    // through work_dir.
    server->work_dir = dir_template;
    server->socket_path = server->work_dir + "/mariadbd.sock";
    server->error_log = server->work_dir + "/error.log";
    // The folders must come first, as write_file does not create them. The configuration has to be
    // in place before the server is launched.
    if (!make_dirs(server->work_dir + PLUGIN_CONFIG_DIR) ||
        !write_file(server->work_dir + PLUGIN_CONFIG_FILE, options.plugin_config)) {
        *error = "cannot write the plug-in configuration under " + server->work_dir;
        stop_mariadb_server(server);
        return false;
    }
    if (!install_data_dir(options, server->work_dir, error)) {
        stop_mariadb_server(server);
        return false;
    }
    if (!launch_server(options, server, error)) {
        stop_mariadb_server(server);
        return false;
    }
    if (!wait_until_ready(server, error)) {
        stop_mariadb_server(server);
        return false;
    }
    return true;
}

// The data directory and configuration file stay as they were: plugin_config and
// install_db_program in options have no effect here. The record must come from a successful start,
// because its paths are reused.
bool restart_mariadb_server(const mariadb_server_options &options, mariadb_server *server,
                            std::string *error) {
    stop_child(&server->child, STOP_TIMEOUT);
    if (!launch_server(options, server, error) || !wait_until_ready(server, error)) {
        stop_mariadb_server(server);
        return false;
    }
    return true;
}

bool mariadb_server_running(const mariadb_server &server) {
    // Signal 0 delivers nothing; kill then only tells whether the pid exists and may be signalled.
    return child_running(server.child) && kill(server.server_pid, 0) == 0;
}

void stop_mariadb_server(mariadb_server *server) {
    // The server must be down before its files go. Clearing work_dir afterwards makes a second
    // call skip the removal.
    stop_child(&server->child, STOP_TIMEOUT);
    if (!server->work_dir.empty()) {
        remove_dir_tree(server->work_dir);
        server->work_dir.clear();
    }
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the 6 characters of "VmRSS:". strtol passes over the blanks and stops at the
            // unit, so "VmRSS:   1234 kB" gives 1234. If the process is gone, the file does not
            // open and the result is -1.
            return strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace test_support

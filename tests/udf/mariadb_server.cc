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

#include "file_text.h"

namespace {

// Runs a throwaway MariaDB server for a test suite. Starting makes a work directory under /tmp,
// writes the plug-in's configuration there, fills a data directory with mariadb-install-db and
// launches the server through the private-mounts script, then polls until its socket accepts. Each
// later step relies on the files of the one before, and a failure after the directory exists goes
// through the same stop function, which ends the process and deletes the tree. The rest reads a
// process's resident memory and decides whether a suite that cannot run is skipped or failed.
constexpr const char *PLUGIN_CONFIG_DIR = "/usr_local/zt/var/conf";
constexpr const char *PLUGIN_CONFIG_FILE = "/usr_local/zt/var/conf/mariadb_zt_udf";
constexpr int INSTALL_TIMEOUT_MS = 120000;
constexpr int START_TIMEOUT_MS = 60000;
constexpr int STOP_TIMEOUT_MS = 60000;
constexpr int POLL_MS = 20;
// The default redo log is 96 MB of disk for a server that lives seconds.
constexpr const char *INNODB_LOG_FILE_SIZE = "--innodb-log-file-size=8M";
constexpr size_t LOG_TAIL_BYTES = 3000;

void sleep_ms(int ms) {
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

bool make_dirs(const std::string &path) {
    // The search starts at 1 to pass over the leading slash. "/a/b" makes "/a", then "/a/b" once
    // no slash is left, where substr with npos takes the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        // A directory that is already there is fine, so paths that share parents can be made one
        // after the other.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string tail_of_file(const std::string &path) {
    std::string text = read_file(path);
    return text.size() > LOG_TAIL_BYTES ? text.substr(text.size() - LOG_TAIL_BYTES) : text;
}

// Starts argv[0] with stdin from /dev/null and stdout and stderr appended to
// `log_path`. The child is killed if this thread ends first, so a crashed test
// run leaves no server behind.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &log_path) {
    // The argument array is built before the fork, because allocating in the child of a threaded
    // process could hang on a lock another thread held. The pointers borrow from `arguments`.
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // Only async-signal-safe calls from here on: the test process has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows that case.
    if (getppid() != parent) {
        _exit(127);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_fd < 0 || log_fd < 0) {
        _exit(127);
    }
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the parent sees status 127.
    _exit(127);
}

// Waits up to `timeout_ms` for `pid` to end; true with its status if it did.
bool wait_for_exit(pid_t pid, int timeout_ms, int *status) {
    for (int waited = 0;; waited += POLL_MS) {
        pid_t ended = waitpid(pid, status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended.
        if (ended == pid || (ended < 0 && errno == ECHILD)) {
            return true;
        }
        // Checked after waitpid, so a timeout of 0 still looks once before giving up.
        if (waited >= timeout_ms) {
            return false;
        }
        sleep_ms(POLL_MS);
    }
}

void end_process(pid_t pid, int timeout_ms) {
    int status = 0;
    kill(pid, SIGTERM);
    if (!wait_for_exit(pid, timeout_ms, &status)) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait reaps the child instead of leaving a
        // zombie.
        waitpid(pid, &status, 0);
    }
}

int remove_entry(const char *path, const struct stat * /*info*/, int /*type*/, FTW * /*ftw*/) {
    remove(path);
    // A nonzero value would stop the walk; entries that cannot be removed are passed over.
    return 0;
}

void remove_tree(const std::string &path) {
    // FTW_DEPTH visits a directory after its contents, since only an empty one can be removed.
    // FTW_PHYS does not follow symbolic links, so their targets outside the tree stay.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Tries a bare connect and closes it again without logging in. A missing socket file and one
// nobody listens on both give false, so the caller can simply try again.
bool socket_accepts(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

pid_t read_pid_file(const std::string &path) {
    std::string text = read_file(path);
    // Text without a leading number gives 0, which wait_until_ready takes as not ready yet.
    return static_cast<pid_t>(strtol(text.c_str(), nullptr, 10));
}

bool install_data_dir(const mariadb_server_options &options, const std::string &work_dir,
                      std::string *error) {
    std::string log = work_dir + "/install.log";
    pid_t pid = spawn(
        {
            options.install_db_program,
            "--no-defaults",
            "--user=root",
            "--datadir=" + work_dir + "/data",
            "--tmpdir=" + work_dir + "/tmp",
            "--auth-root-authentication-method=normal",
            "--skip-test-db",
            "--skip-name-resolve",
            INNODB_LOG_FILE_SIZE,
        },
        log);
    int status = 0;
    if (pid < 0) {
        *error = "cannot fork for mariadb-install-db";
        return false;
    }
    if (!wait_for_exit(pid, INSTALL_TIMEOUT_MS, &status)) {
        // With no grace period, SIGTERM is followed by SIGKILL unless the child has already ended
        // at the first look.
        end_process(pid, 0);
        *error = "mariadb-install-db did not finish:\n" + tail_of_file(log);
        return false;
    }
    // Death by a signal is a failure too, so the exit code is read only after a normal exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "mariadb-install-db failed:\n" + tail_of_file(log);
        return false;
    }
    return true;
}

pid_t launch_server(const mariadb_server_options &options, const mariadb_server &server) {
    const std::string &dir = server.work_dir;
    return spawn(
        {
            options.private_mounts_script,
            "--usr-local",
            dir + "/usr_local",
            "--",
            options.server_program,
            "--no-defaults",
            "--user=root",
            "--datadir=" + dir + "/data",
            "--tmpdir=" + dir + "/tmp",
            "--socket=" + server.socket_path,
            "--skip-networking",
            "--skip-name-resolve",
            "--plugin-dir=" + options.plugin_dir,
            "--pid-file=" + dir + "/mariadbd.pid",
            "--log-error=" + server.error_log,
            INNODB_LOG_FILE_SIZE,
        },
        dir + "/server.out");
}

// The socket appears once the server listens; the pid file is written before.
bool wait_until_ready(mariadb_server *server, std::string *error) {
    std::string pid_file = server->work_dir + "/mariadbd.pid";
    // Only the sleeps are counted: 60000 ms in steps of 20 is 3000 rounds, and the time spent in
    // the checks comes on top.
    for (int waited = 0; waited < START_TIMEOUT_MS; waited += POLL_MS) {
        int status = 0;
        if (waitpid(server->child, &status, WNOHANG) == server->child) {
            // waitpid has reaped the child, so its pid may be reused; -1 keeps stop_mariadb_server
            // from signalling a stranger.
            server->child = -1;
            *error = "mariadbd ended during start-up:\n" + tail_of_file(server->error_log) +
                     tail_of_file(server->work_dir + "/server.out");
            return false;
        }
        if (socket_accepts(server->socket_path)) {
            // The server's own pid comes from its pid file, while `child` is the process spawned
            // here, the one waitpid and the stop work on.
            server->server_pid = read_pid_file(pid_file);
            if (server->server_pid > 0) {
                return true;
            }
        }
        sleep_ms(POLL_MS);
    }
    *error = "mariadbd did not accept connections in time:\n" + tail_of_file(server->error_log);
    return false;
}

}  // namespace

std::string mariadb_server_unavailable(const std::string &server_program,
                                       const std::string &install_db_program) {
    // The effective user counts, as that is what the kernel checks when a mount namespace is made.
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
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char dir_template[] = "/tmp/zt-udf-mariadb.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        *error = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    server->work_dir = dir_template;
    server->socket_path = server->work_dir + "/mariadbd.sock";
    server->error_log = server->work_dir + "/error.log";
    // A tmpdir of its own: servers started side by side name their temporary
    // tables alike.
    if (!make_dirs(server->work_dir + "/tmp") || !make_dirs(server->work_dir + PLUGIN_CONFIG_DIR) ||
        !write_file(server->work_dir + PLUGIN_CONFIG_FILE, options.plugin_config)) {
        *error = "cannot write the plug-in configuration under " + server->work_dir;
        // The message is built first, since stopping clears work_dir. No server runs yet, so
        // `child` must come in as 0 or less for the stop to signal nothing.
        stop_mariadb_server(server);
        return false;
    }
    if (!install_data_dir(options, server->work_dir, error)) {
        // The log's tail is already in *error, so deleting the log with the tree loses nothing the
        // caller needs.
        stop_mariadb_server(server);
        return false;
    }
    server->child = launch_server(options, *server);
    if (server->child < 0) {
        *error = "cannot fork for mariadbd";
        stop_mariadb_server(server);
        return false;
    }
    if (!wait_until_ready(server, error)) {
        stop_mariadb_server(server);
        return false;
    }
    return true;
}

void stop_mariadb_server(mariadb_server *server) {
    if (server->child > 0) {
        // The process ends before its files go, so the server can shut down with its data
        // directory still in place.
        end_process(server->child, STOP_TIMEOUT_MS);
        server->child = -1;
    }
    if (!server->work_dir.empty()) {
        remove_tree(server->work_dir);
        // Clearing the path and resetting `child` make a second call do nothing.
        server->work_dir.clear();
    }
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // The text after the six characters of "VmRSS:" is padding, a number and "kB"; stol
            // skips the padding and stops at the unit.
            return std::stol(line.substr(6));
        }
    }
    // Also the result when the process is gone and its status file cannot be opened, so callers
    // must check for a positive value before comparing.
    return -1;
}

bool running_in_ci() {
    const char *ci = getenv("CI");
    return ci != nullptr && ci[0] != '\0';
}

void cannot_run_here(suite_verdict *verdict, const std::string &reason) {
    if (running_in_ci()) {
        // A skip in CI could pass unnoticed, so there a missing prerequisite fails the suite.
        verdict->failure = reason;
    } else {
        verdict->skip_reason = reason;
    }
}

// SPDX-License-Identifier: MIT
#include "pipes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace belquind {

namespace {

constexpr int LISTEN_BACKLOG = 256;
constexpr mode_t PUBLIC_DIR_MODE = 0755;
constexpr mode_t PRIVILEGED_DIR_MODE = 0750;
constexpr mode_t SOCKET_MODE = 0666;

std::string system_error(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + strerror(errno);
}

bool fill_address(const std::string &path, sockaddr_un *address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Every missing folder on the way, root's and 0755 like /run's.
bool make_parents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), PUBLIC_DIR_MODE) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// A folder of ours: made if missing, else it must be a real folder (no
// link) owned by this process's user; then its mode and group are set.
bool make_folder(const std::string &path, mode_t mode, gid_t group, std::string *error) {
    if (!make_parents(path) || (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)) {
        *error = system_error("cannot make the folder", path);
        return false;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
        *error = "not a folder of belquind's user: " + path;
        return false;
    }
    if (chown(path.c_str(), geteuid(), group) != 0 || chmod(path.c_str(), mode) != 0) {
        *error = system_error("cannot set the owner and mode of", path);
        return false;
    }
    return true;
}

int listen_at(const std::string &path, std::string *error) {
    sockaddr_un address{};
    if (!fill_address(path, &address)) {
        *error = "socket path too long: " + path;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = system_error("cannot make a socket for", path);
        return -1;
    }
    // Only a socket file nobody answers on is left here (socket_answers
    // was asked first): the last run's.
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        unlink(path.c_str());
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), SOCKET_MODE) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
        *error = system_error("cannot listen on", path);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

pipe_paths paths_for(const char *pipe_dir) {
    std::string dir = pipe_dir;
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return {dir, dir + "/pipe", dir + "_privileged", dir + "_privileged/pipe"};
}

bool socket_answers(const std::string &path) {
    sockaddr_un address{};
    if (!fill_address(path, &address)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool answers = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

bool open_pipes(const pipe_paths &paths, const char *group, listening_pipes *out,
                std::string *error) {
    const struct group *entry = getgrnam(group);
    if (entry == nullptr) {
        *error = std::string("no group ") + group + " for the privileged pipe";
        return false;
    }
    gid_t privileged_group = entry->gr_gid;
    if (!make_folder(paths.public_dir, PUBLIC_DIR_MODE, getegid(), error) ||
        !make_folder(paths.privileged_dir, PRIVILEGED_DIR_MODE, privileged_group, error)) {
        return false;
    }
    out->public_fd = listen_at(paths.public_socket, error);
    if (out->public_fd < 0) {
        return false;
    }
    out->privileged_fd = listen_at(paths.privileged_socket, error);
    if (out->privileged_fd < 0) {
        close(out->public_fd);
        return false;
    }
    return true;
}

bool drop_privileges(const char *user, std::string *error) {
    if (geteuid() != 0) {
        return true;
    }
    const struct passwd *entry = getpwnam(user);
    if (entry == nullptr) {
        *error = std::string("no user ") + user + " to run as";
        return false;
    }
    uid_t uid = entry->pw_uid;
    gid_t gid = entry->pw_gid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
        *error = std::string("cannot become the user ") + user + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace belquind

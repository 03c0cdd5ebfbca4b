// SPDX-License-Identifier: MIT
#include "server_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zt_check {

namespace {

// Exit status of the child that could not take on the user.
constexpr int COULD_NOT_SWITCH = 255;

// The kernel ends the comm file with a newline. Keeping it in these names makes strcmp match the
// whole content, so "mysqld_safe\n" is not taken for "mysqld\n".
const char *const SERVER_PROGRAMS[] = {"mariadbd\n", "mysqld\n"};

bool runs_server_program(const char *pid_text) {
    char path[300];  // "/proc/", a name of up to 255 bytes, "/comm"
    snprintf(path, sizeof path, "/proc/%s/comm", pid_text);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // At most 31 bytes are read, which leaves room for the terminator written at comm[got].
    char comm[32] = "";
    const ssize_t got = read(fd, comm, sizeof comm - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    comm[got] = '\0';
    for (const char *program : SERVER_PROGRAMS) {
        if (strcmp(comm, program) == 0) {
            return true;
        }
    }
    return false;
}

// Picks the process folders out of /proc, whose other entries, such as "self" or "meminfo", are
// not plain numbers.
bool all_digits(const char *text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// The owner of a running server process, or false when none runs.
bool server_process_owner(uid_t *owner, pid_t *pid) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent *entry = readdir(proc)) {
        if (!all_digits(entry->d_name) || !runs_server_program(entry->d_name)) {
            continue;
        }
        char path[300];  // "/proc/" and a name of up to 255 bytes
        snprintf(path, sizeof path, "/proc/%s", entry->d_name);
        struct stat process {};
        // A process can end between the comm check and this call; the search then goes on. The
        // first server found wins.
        if (stat(path, &process) == 0) {
            *owner = process.st_uid;
            *pid = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Tries the open as the user, in a child; returns read_verdict::readable,
// unreadable (with *error) or needs_root when the child could not switch.
read_verdict open_as(const passwd &user, const char *path, int *error) {
    // The switch of user happens in a child because root cannot take it back after setuid; the
    // checker keeps its own rights.
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: setting the groups needs root's rights, which setuid gives up.
        // Without initgroups, access through a supplementary group would be missed.
        if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
            setuid(user.pw_uid) != 0) {
            // _exit skips the stdio flush; exit would write out the parent's buffered output a
            // second time.
            _exit(COULD_NOT_SWITCH);
        }
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        // The exit status carries errno to the parent: EACCES, 13 on Linux, arrives as 13, and 0
        // means the open worked. A value that does not fit below COULD_NOT_SWITCH becomes EIO.
        _exit(fd >= 0 ? 0 : (errno > 0 && errno < COULD_NOT_SWITCH ? errno : EIO));
    }
    int status = 0;
    // A failed fork or a child ended by a signal says nothing about the file, but is reported as
    // unreadable with the error at hand.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        *error = child < 0 ? errno : EIO;
        return read_verdict::unreadable;
    }
    if (WEXITSTATUS(status) == COULD_NOT_SWITCH) {
        return read_verdict::needs_root;
    }
    *error = WEXITSTATUS(status);
    return *error == 0 ? read_verdict::readable : read_verdict::unreadable;
}

}  // namespace

// The fallback is written first, so each early way out leaves "mysql" and pid 0. The pid is set
// only together with a name looked up from the process's owner.
void find_server_user(char (&name)[USER_NAME_SIZE], pid_t *pid) {
    snprintf(name, sizeof name, "%s", "mysql");
    *pid = 0;
    uid_t owner = 0;
    pid_t server = 0;
    if (!server_process_owner(&owner, &server)) {
        return;
    }
    passwd entry{};
    passwd *found = nullptr;
    char buffer[16384];
    // A return of 0 with found still null means that no entry exists for this uid. The entry's
    // strings lie in buffer, so the name is copied out before returning.
    if (getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        snprintf(name, sizeof name, "%s", entry.pw_name);
        *pid = server;
    }
}

read_verdict check_read_as(const char *name, const char *path, int *error) {
    *error = 0;
    passwd user{};
    passwd *found = nullptr;
    char buffer[16384];
    if (getpwnam_r(name, &user, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return read_verdict::no_such_user;
    }
    // The server opens the file by its full path: the user needs every
    // folder on the way, not the checker's working folder.
    char absolute[PATH_MAX];
    // When realpath fails, the path is kept as given, and the open in the child then supplies the
    // error to report.
    const char *opened = realpath(path, absolute) != nullptr ? absolute : path;
    if (geteuid() != 0 && geteuid() != user.pw_uid) {
        return read_verdict::needs_root;
    }
    return open_as(user, opened, error);
}

// Returns true only for an unreadable file, which the caller counts as a warning. The two "note:"
// outcomes mean that the check could not be made and do not count.
bool report_reader(FILE *out, const char *name, pid_t server_pid, bool named_by_option,
                   const char *path) {
    int error = 0;
    const read_verdict verdict = check_read_as(name, path, &error);
    char origin[96] = "";
    // A positive pid means the name came from a running process. Without one, a name given by
    // option needs no explanation and origin stays empty.
    if (server_pid > 0) {
        snprintf(origin, sizeof origin, " (the owner of the running database server, pid %d)",
                 static_cast<int>(server_pid));
    } else if (!named_by_option) {
        snprintf(origin, sizeof origin, "%s", " (no database server runs; the usual user)");
    }
    switch (verdict) {
        case read_verdict::readable:
            fprintf(out, "user %s%s can read %s\n", name, origin, path);
            break;
        case read_verdict::unreadable:
            fprintf(out,
                    "warning: user %s%s cannot read %s: %s; the server would have no collectors\n",
                    name, origin, path, strerror(error));
            return true;
        case read_verdict::no_such_user:
            fprintf(out, "note: there is no user \"%s\": who can read %s was not checked\n", name,
                    path);
            break;
        case read_verdict::needs_root:
            fprintf(out, "note: only root can check whether user %s can read %s\n", name, path);
            break;
    }
    return false;
}

}  // namespace zt_check

// SPDX-License-Identifier: MIT
// Whether the database server can read the configuration file: the server
// reads it as its own user, not as whoever runs the checker (often root).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace zt_check {

constexpr size_t USER_NAME_SIZE = 256;

// The user the database server runs as: the owner of a running mariadbd
// (or mysqld), with its process id in *pid; else "mysql", and *pid is 0.
void find_server_user(char (&name)[USER_NAME_SIZE], pid_t *pid);

enum class read_verdict {
    readable,
    unreadable,
    no_such_user,
    needs_root,  // another user's access can be tried only as root
};

// Whether user `name` can open `path` for reading, tried the way the server
// would: by a child process that takes on the user's ids and groups (so
// permissions of every folder on the way and ACLs count). `*error` is the
// open's error number when unreadable.
read_verdict check_read_as(const char *name, const char *path, int *error);

// One line on `out` for `name` and `path`: "user NAME ... can read PATH", a
// "warning:" that it cannot, or a "note:" on why it was not checked.
// `server_pid` tells where the name came from (0: not from a running server).
// Returns true when it wrote the warning.
bool report_reader(FILE *out, const char *name, pid_t server_pid, bool named_by_option,
                   const char *path);

}  // namespace zt_check

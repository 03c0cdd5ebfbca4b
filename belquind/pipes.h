// SPDX-License-Identifier: MIT
// The two listening sockets libwbclient connects to: the public pipe
// (DIR/pipe, anyone may ask the interface version, a ping or the names)
// and the privileged pipe (DIR_privileged/pipe, logins; its folder open to
// one group only). libwbclient talks only to folders and sockets that
// belong to root, so both are made while the daemon is still root.
#pragma once

#include <string>

namespace belquind {

struct pipe_paths {
    std::string public_dir;
    std::string public_socket;
    std::string privileged_dir;
    std::string privileged_socket;
};

pipe_paths paths_for(const char *pipe_dir);

// True when something accepts a connection on the socket: a winbindd (or
// another belquind) is serving there.
bool socket_answers(const std::string &path);

struct listening_pipes {
    int public_fd;
    int privileged_fd;
};

// Makes both folders (the privileged one mode 0750, group `group`), binds
// and listens on both sockets, replacing stale socket files. On failure
// writes a fixed message to *error and returns false, with nothing left
// open.
bool open_pipes(const pipe_paths &paths, const char *group, listening_pipes *out,
                std::string *error);

// Leaves root for `user` (its group, no supplementary groups) for good.
// Run as another user, it changes nothing. False with *error when the user
// is unknown or the change fails.
bool drop_privileges(const char *user, std::string *error);

}  // namespace belquind

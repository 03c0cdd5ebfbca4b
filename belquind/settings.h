// SPDX-License-Identifier: MIT
// belquind's settings: belquin's own long options for the API, syslog and
// statsd, and the daemon's, from the command line and, with the same
// names, from "name = value" lines of its configuration file. The command
// line wins over the file.
#pragma once

#include <argp.h>

#include <cstdio>

#include "arguments.h"

namespace belquind {

inline constexpr char DEFAULT_CONFIG_PATH[] = "/etc/belquin/belquind.conf";
inline constexpr char DEFAULT_PIPE_DIR[] = "/run/samba/winbindd";
inline constexpr char DEFAULT_USER[] = "belquind";
inline constexpr char DEFAULT_GROUP[] = "freerad";

struct daemon_settings {
    belquin::arguments relay;  // the API, syslog and statsd, as belquin's
    const char *config_path;
    int config_given;      // a missing file is an error only when named
    int foreground;        // stay attached, messages on standard error
    const char *pipe_dir;  // the public pipe's folder; the privileged one is beside it
    const char *user;      // who the daemon runs as once its sockets exist
    const char *group;     // the only group that may use the privileged pipe
};

daemon_settings default_settings();

// Parses the command line, then the configuration file it names (or the
// default one), then the command line again over it. Usage errors and bad
// lines end the process with status 64, as argp ends it; --help and
// --version with 0. Texts are kept for the life of the process.
daemon_settings read_settings(int argc, char **argv);

// Reads the configuration file into *settings. Each line is "name = value"
// (blanks around both), "#" starts a comment line, blank lines are skipped.
// The flags (log, nostatsd, noresolv, tls) take yes/no, true/false, on/off
// or 1/0. Messages name the file and line. Returns false, after the
// message, for an unreadable file; a bad line ends the process.
bool read_config_file(FILE *file, const char *path, daemon_settings *settings);

// The argp descriptor of belquind (its options and belquin's).
const struct argp *settings_parser();

}  // namespace belquind

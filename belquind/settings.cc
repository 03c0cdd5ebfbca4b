// SPDX-License-Identifier: MIT
#include "settings.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace belquind {

namespace {

constexpr int KEY_CONFIG = 0x200;
constexpr int KEY_FOREGROUND = 0x201;
constexpr int KEY_PIPE_DIR = 0x202;
constexpr int KEY_USER = 0x203;
constexpr int KEY_GROUP = 0x204;

// belquin's options that mean the same to the daemon, taken from belquin's
// table so that names, keys and help stay one. Left out: --insecure (a
// daemon never logs the secrets).
const char *const RELAY_OPTION_NAMES[] = {
    "api_host", "api_port", "tls",      "cacert", "connector_id", "host",
    "port",     "noresolv", "nostatsd", "log",    "logfacility",  "loglevel",
};

const argp_option DAEMON_OPTIONS[] = {
    {"config", KEY_CONFIG, "file", 0,
     "Read settings from this file (default /etc/belquin/belquind.conf).", 0},
    {"foreground", KEY_FOREGROUND, nullptr, 0,
     "Stay attached to the terminal, with messages on standard error.", 0},
    {"pipe_dir", KEY_PIPE_DIR, "dir", 0,
     "Folder of the public pipe (default /run/samba/winbindd); the privileged pipe's folder is "
     "beside it, with _privileged added.",
     0},
    {"user", KEY_USER, "name", 0, "Run as this user once the sockets exist (default belquind).", 0},
    {"group", KEY_GROUP, "name", 0,
     "Only this group may use the privileged pipe (default freerad).", 0},
};

const char DOC[] =
    "belquind: \tFreeRADIUS's mschap module in winbind mode logs in through the NTLM auth API, "
    "in winbindd's place.";

std::vector<argp_option> build_options() {
    std::vector<argp_option> table(std::begin(DAEMON_OPTIONS), std::end(DAEMON_OPTIONS));
    for (const char *name : RELAY_OPTION_NAMES) {
        for (const argp_option *row = belquin::options; row->name != nullptr; ++row) {
            if (strcmp(row->name, name) == 0) {
                table.push_back(*row);
            }
        }
    }
    table.push_back({nullptr, 0, nullptr, 0, nullptr, 0});
    return table;
}

error_t parse_daemon_option(int key, char *arg, argp_state *state) {
    auto *settings = static_cast<daemon_settings *>(state->input);
    switch (key) {
        case KEY_CONFIG:
            settings->config_path = arg;
            settings->config_given = 1;
            return 0;
        case KEY_FOREGROUND:
            settings->foreground = 1;
            return 0;
        case KEY_PIPE_DIR:
            settings->pipe_dir = arg;
            return 0;
        case KEY_USER:
            settings->user = arg;
            return 0;
        case KEY_GROUP:
            settings->group = arg;
            return 0;
        case ARGP_KEY_ARG:
            argp_error(state, "takes no arguments, only options");
            return EINVAL;
        case ARGP_KEY_END:
        case ARGP_KEY_NO_ARGS:
            return 0;
        default:
            break;
    }
    if (key > 0 && key < ARGP_KEY_END) {
        // belquin's own options, stored as belquin stores them.
        void *input = state->input;
        state->input = &settings->relay;
        error_t result = belquin::parse_opt(key, arg, state);
        state->input = input;
        return result;
    }
    return ARGP_ERR_UNKNOWN;
}

const std::vector<argp_option> &option_table() {
    static const std::vector<argp_option> TABLE = build_options();
    return TABLE;
}

// Texts the settings borrow: kept for the life of the process (a deque
// never moves what it holds).
char *kept_text(const std::string &text) {
    static std::deque<std::string> kept;
    kept.push_back(text);
    return kept.back().data();
}

std::string trimmed(const std::string &text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isspace(static_cast<unsigned char>(text[start])) != 0) {
        ++start;
    }
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(start, end - start);
}

const argp_option *find_option(const std::string &name) {
    for (const argp_option &row : option_table()) {
        if (row.name != nullptr && name == row.name && row.key != KEY_CONFIG &&
            row.key != KEY_FOREGROUND) {
            return &row;
        }
    }
    return nullptr;
}

// yes/no and their kin; -1 for anything else.
int flag_value(const std::string &value) {
    for (const char *yes : {"yes", "true", "on", "1"}) {
        if (strcasecmp(value.c_str(), yes) == 0) {
            return 1;
        }
    }
    for (const char *no : {"no", "false", "off", "0"}) {
        if (strcasecmp(value.c_str(), no) == 0) {
            return 0;
        }
    }
    return -1;
}

[[noreturn]] void bad_line(const char *path, int number, const char *reason,
                           const std::string &name) {
    fprintf(stderr, "belquind: %s:%d: %s '%s'\n", path, number, reason, name.c_str());
    exit(64);
}

// One setting through the same parser as the command line; argp names the
// file and line in its messages.
void apply_setting(const char *path, int number, const argp_option &option,
                   const std::string &value, daemon_settings *settings) {
    std::string element = std::string("--") + option.name;
    if (option.arg == nullptr) {
        int flag = flag_value(value);
        if (flag < 0) {
            bad_line(path, number, "takes yes or no:", option.name);
        }
        if (flag == 0) {
            return;
        }
    } else {
        element += "=" + value;
    }
    char *argv[] = {kept_text(std::string(path) + ":" + std::to_string(number)), kept_text(element),
                    nullptr};
    argp_parse(settings_parser(), 2, argv, ARGP_NO_HELP, nullptr, settings);
}

}  // namespace

const struct argp *settings_parser() {
    static const struct argp PARSER = {
        option_table().data(), parse_daemon_option, "", DOC, nullptr, nullptr, nullptr};
    return &PARSER;
}

daemon_settings default_settings() {
    daemon_settings settings{};
    settings.relay = belquin::default_arguments();
    settings.config_path = DEFAULT_CONFIG_PATH;
    settings.pipe_dir = DEFAULT_PIPE_DIR;
    settings.user = DEFAULT_USER;
    settings.group = DEFAULT_GROUP;
    return settings;
}

bool read_config_file(FILE *file, const char *path, daemon_settings *settings) {
    char *line = nullptr;
    size_t capacity = 0;
    int number = 0;
    while (getline(&line, &capacity, file) >= 0) {
        ++number;
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos) {
            bad_line(path, number, "expected name = value, not", text);
        }
        std::string name = trimmed(text.substr(0, equals));
        const argp_option *option = find_option(name);
        if (option == nullptr) {
            bad_line(path, number, "unknown setting", name);
        }
        apply_setting(path, number, *option, trimmed(text.substr(equals + 1)), settings);
    }
    free(line);
    return true;
}

daemon_settings read_settings(int argc, char **argv) {
    // First only to learn which file to read (and to answer --help).
    daemon_settings first = default_settings();
    argp_parse(settings_parser(), argc, argv, 0, nullptr, &first);

    daemon_settings settings = default_settings();
    FILE *file = fopen(first.config_path, "re");
    if (file != nullptr) {
        read_config_file(file, first.config_path, &settings);
        fclose(file);
    } else if (first.config_given != 0 || errno != ENOENT) {
        fprintf(stderr, "belquind: cannot read %s: %s\n", first.config_path, strerror(errno));
        exit(EXIT_FAILURE);
    }
    argp_parse(settings_parser(), argc, argv, 0, nullptr, &settings);
    settings.config_path = first.config_path;
    return settings;
}

}  // namespace belquind

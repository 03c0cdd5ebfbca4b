// SPDX-License-Identifier: MIT
// zt-udf-check: tells, line by line, what the zt_udf logger makes of its
// configuration file, and optionally sends one test event through it.

#include <argp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check_configuration.h"
#include "send_event.h"
#include "server_user.h"

// argp finds these by name: global, and named as argp wants them.
const char *argp_program_version = "zt-udf-check 1.0";
const char *argp_program_bug_address = "<maintainers@belquin.org>";

namespace {

constexpr int exit_no_line_accepted = 1;
constexpr int exit_unreadable = 2;
constexpr int exit_usage = 64;

const char doc[] =
    "Explain every line of the zt_udf configuration file, warn of the traps of accepted lines "
    "and check that the database server's user can read it.\v"
    "FILE defaults to /usr/local/zt/var/conf/mariadb_zt_udf. Exit status: 0 when at least one "
    "line is accepted (and, with --send, the event went out), 1 when no line is accepted or "
    "nothing could be sent, 2 when FILE cannot be read, 64 on a usage error. Warnings do not "
    "change it.";
const char args_doc[] = "[--user=NAME] [FILE] [--send NAMESPACE KEY VALUE...]";

const argp_option options[] = {
    {"send", 's', nullptr, 0,
     "Send one event, as SELECT zt_logger(NAMESPACE, KEY, VALUE, ...) would, to every "
     "destination whose namespace matches, and print each datagram. The remaining arguments "
     "are the function's arguments.",
     0},
    {"user", 'u', "NAME", 0,
     "Check that user NAME can read FILE, as the database server reads it (default: the owner "
     "of the running mariadbd, else mysql). Only root can check another user.",
     0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
};

struct check_arguments {
    // Null until a FILE is seen, which is how parse_opt notices a second one; main then fills in
    // the default.
    const char *path;
    const char *user;  // null: the database server's
    bool send;
    // Points into argv and owns none of the strings.
    std::vector<char *> event;
};

// argp calls this for each option and argument in turn, and the results gather in the
// check_arguments that main passes as input.
error_t parse_opt(int key, char *arg, argp_state *state) {
    auto *arguments = static_cast<check_arguments *>(state->input);
    switch (key) {
        case 's':
            arguments->send = true;
            return 0;
        case 'u':
            arguments->user = arg;
            return 0;
        case ARGP_KEY_ARG:
            // The meaning of a plain argument depends on whether --send came before it. "my.conf
            // --send app k v" gives the path my.conf and the event app, k, v.
            if (arguments->send) {
                arguments->event.push_back(arg);
            } else if (arguments->path == nullptr) {
                arguments->path = arg;
            } else {
                argp_error(state, "%s", "only one FILE may be given");
            }
            return 0;
        case ARGP_KEY_END:
            // Can be judged only at the end, since the event's arguments come after the option.
            if (arguments->send && arguments->event.empty()) {
                argp_error(state, "%s", "--send needs NAMESPACE KEY VALUE...");
            }
            return 0;
        default:
            // Tells argp that the key was not used here, which it expects for keys a parser does
            // not handle.
            return ARGP_ERR_UNKNOWN;
    }
}

const argp parser = {options, parse_opt, args_doc, doc, nullptr, nullptr, nullptr};

void report_server_reader(const check_arguments &arguments) {
    char name[zt_check::USER_NAME_SIZE];
    pid_t server = 0;
    if (arguments.user != nullptr) {
        snprintf(name, sizeof name, "%s", arguments.user);
    } else {
        zt_check::find_server_user(name, &server);
    }
    zt_check::report_reader(stdout, name, server, arguments.user != nullptr, arguments.path);
}

int report_and_send(check_arguments &arguments, const zt::configuration *records, int records_len,
                    const zt_check::check_summary &summary) {
    printf("%s: %d line%s, %d accepted, %d destination record%s\n", arguments.path, summary.lines,
           summary.lines == 1 ? "" : "s", summary.accepted_lines, summary.records,
           summary.records == 1 ? "" : "s");
    if (summary.read_error != 0) {
        fprintf(stderr, "zt-udf-check: reading %s stopped: %s\n", arguments.path,
                strerror(summary.read_error));
        return exit_unreadable;
    }
    report_server_reader(arguments);
    if (summary.accepted_lines == 0) {
        puts("No line is accepted: zt_logger sends nothing.");
        return exit_no_line_accepted;
    }
    if (!arguments.send) {
        return 0;
    }
    zt_check::send_summary sent;
    zt_check::send_event(stdout, records, records_len, static_cast<int>(arguments.event.size()),
                         arguments.event.data(), &sent);
    if (sent.refused) {
        return exit_usage;
    }
    return sent.sent > 0 && sent.failed == 0 ? 0 : exit_no_line_accepted;
}

int check(check_arguments &arguments) {
    FILE *file = fopen(arguments.path, "re");
    if (file == nullptr) {
        fprintf(stderr, "zt-udf-check: cannot open %s: %s\n", arguments.path, strerror(errno));
        fputs("The logger would have no destination and send nothing.\n", stderr);
        return exit_unreadable;
    }
    zt::configuration *records = nullptr;
    int records_len = 0;
    zt_check::check_summary summary;
    zt_check::check_configuration(file, stdout, &records, &records_len, &summary);
    fclose(file);
    const int status = report_and_send(arguments, records, records_len, summary);
    zt_check::release_records(records, records_len);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    check_arguments arguments{};
    // In order: the arguments after --send are the event's, never FILE.
    argp_parse(&parser, argc, argv, ARGP_IN_ORDER, nullptr, &arguments);
    if (arguments.path == nullptr) {
        arguments.path = zt::CONFIGURATION_PATH;
    }
    return check(arguments);
}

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

namespace zt_check {
namespace {

constexpr int EXIT_NO_LINE_ACCEPTED = 1;
constexpr int EXIT_UNREADABLE = 2;
// Argp exits with 64 by default on its own usage errors, so an argument count refused later, in
// report_and_send, ends with the same status.
constexpr int EXIT_USAGE = 64;

// Argp splits this text at "\v": --help prints the part before it above the option list and the
// rest below.
const char DOC[] =
    "Explain every line of the zt_udf configuration file, warn of the traps of accepted lines "
    "and check that the database server's user can read it.\v"
    "FILE defaults to /usr/local/zt/var/conf/mariadb_zt_udf. Exit status: 0 when at least one "
    "line is accepted and its collector resolved (and, with --send, the event went out), 1 when "
    "none is or nothing could be sent, and with --strict also when any line is not used or any "
    "warning was written, 2 when FILE cannot be read, 64 on a usage error. Without --strict, "
    "warnings do not change it.";
const char ARGS_DOC[] = "[--strict] [--user=NAME] [FILE] [--send NAMESPACE KEY VALUE...]";

// The entry of nulls and zeros ends the list for argp. "send" takes no argument of its own, so
// NAMESPACE and what follows reach parse_opt as plain arguments.
const argp_option OPTIONS[] = {
    {"send", 's', nullptr, 0,
     "Send one event, as SELECT zt_logger(NAMESPACE, KEY, VALUE, ...) would, to every "
     "destination whose namespace matches, and print each datagram. The remaining arguments "
     "are the function's arguments.",
     0},
    {"strict", 'S', nullptr, 0,
     "Exit with status 1 when any line is not used (dropped or skipped, comments and short lines "
     "aside) or any warning was written: for deployment scripts.",
     0},
    {"user", 'u', "NAME", 0,
     "Check that user NAME can read FILE, as the database server reads it (default: the owner "
     "of the running mariadbd, else mysql). Only root can check another user.",
     0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
};

// The pointers lead into argv (path may also be the default path) and own nothing, so nothing here
// is freed.
struct check_arguments {
    const char *path;
    const char *user;  // null: the database server's
    bool send;
    bool strict;
    std::vector<char *> event;
};

// Argp calls this for each option and plain argument in turn, then with closing keys; state->input
// is the struct main passed to argp_parse.
error_t parse_opt(int key, char *arg, argp_state *state) {
    auto *arguments = static_cast<check_arguments *>(state->input);
    switch (key) {
        case 's':
            arguments->send = true;
            return 0;
        case 'S':
            arguments->strict = true;
            return 0;
        case 'u':
            arguments->user = arg;
            return 0;
        case ARGP_KEY_ARG:
            // Position decides: in "conf --send ns key value", "conf" arrives before send is set
            // and becomes path, and the other three words go into event.
            if (arguments->send) {
                arguments->event.push_back(arg);
            } else if (arguments->path == nullptr) {
                arguments->path = arg;
            } else {
                argp_error(state, "%s", "only one FILE may be given");
            }
            return 0;
        case ARGP_KEY_END:
            // Known only once the whole command line is read. One word is enough to pass here;
            // send_event has the argument count itself checked.
            if (arguments->send && arguments->event.empty()) {
                argp_error(state, "%s", "--send needs NAMESPACE KEY VALUE...");
            }
            return 0;
        default:
            return ARGP_ERR_UNKNOWN;
    }
}

const argp PARSER = {OPTIONS, parse_opt, ARGS_DOC, DOC, nullptr, nullptr, nullptr};

// Returns the warnings written: 1 when the server's user cannot read it.
int report_server_reader(const check_arguments &arguments) {
    char name[USER_NAME_SIZE];
    pid_t server = 0;
    if (arguments.user != nullptr) {
        snprintf(name, sizeof name, "%s", arguments.user);
    } else {
        // Leaves server at 0 when no running server gave the name; report_reader words its line by
        // that.
        find_server_user(name, &server);
    }
    return report_reader(stdout, name, server, arguments.user != nullptr, arguments.path) ? 1 : 0;
}

void print_summary(const check_arguments &arguments, const check_summary &summary) {
    printf("%s: %d line%s, %d accepted, %d destination record%s", arguments.path, summary.lines,
           summary.lines == 1 ? "" : "s", summary.accepted_lines, summary.records,
           summary.records == 1 ? "" : "s");
    if (summary.waiting_lines > 0) {
        printf(", %d waiting for a host name", summary.waiting_lines);
    }
    putchar('\n');
}

// What --strict refuses besides what fails anyway.
int strict_status(const check_summary &summary) {
    if (summary.unused_lines == 0 && summary.warnings == 0) {
        return 0;
    }
    printf("--strict: %d line%s not used, %d warning%s\n", summary.unused_lines,
           summary.unused_lines == 1 ? "" : "s", summary.warnings,
           summary.warnings == 1 ? "" : "s");
    return EXIT_NO_LINE_ACCEPTED;
}

// Earlier returns outrank later ones: a read error gives 2 whatever was accepted, and no accepted
// line or no resolved collector gives 1 before --strict or --send is looked at. summary is a copy,
// so the warning added below does not reach the caller.
int report_and_send(const check_arguments &arguments, const zt::destination_table &table,
                    check_summary summary) {
    print_summary(arguments, summary);
    if (summary.read_error != 0) {
        fprintf(stderr, "zt-udf-check: reading %s stopped: %s\n", arguments.path,
                strerror(summary.read_error));
        return EXIT_UNREADABLE;
    }
    // Must come before strict_status, which counts this warning: a file without other complaints
    // still fails under --strict when the user cannot read it.
    summary.warnings += report_server_reader(arguments);
    if (summary.accepted_lines == 0) {
        puts("No line is accepted: zt_logger sends nothing.");
        return EXIT_NO_LINE_ACCEPTED;
    }
    if (!zt::has_ready_collector(table)) {
        puts("No collector's host resolved: zt_logger sends nothing until one does.");
        return EXIT_NO_LINE_ACCEPTED;
    }
    // Worked out before sending but does not prevent it: with --strict and a warning, the event
    // still goes out and the status is 1 afterwards.
    const int strict = arguments.strict ? strict_status(summary) : 0;
    if (!arguments.send) {
        return strict;
    }
    send_summary sent;
    send_event(stdout, table, static_cast<int>(arguments.event.size()), arguments.event.data(),
               &sent);
    if (sent.refused) {
        return EXIT_USAGE;
    }
    // One failed send outweighs those that went out: sent 2, failed 1 gives 1. Waiting records do
    // not change the status once something was sent.
    return sent.sent > 0 && sent.failed == 0 ? strict : EXIT_NO_LINE_ACCEPTED;
}

int check(const check_arguments &arguments) {
    FILE *file = fopen(arguments.path, "re");
    if (file == nullptr) {
        fprintf(stderr, "zt-udf-check: cannot open %s: %s\n", arguments.path, strerror(errno));
        fputs("The logger would have no destination and send nothing.\n", stderr);
        return EXIT_UNREADABLE;
    }
    zt::table_draft draft{};
    check_summary summary;
    check_configuration(file, stdout, &draft, &summary);
    fclose(file);
    // The table the library would walk, made as the library makes it.
    zt::destination_table table{};
    if (zt::lay_out_table(&draft, &table) != 0) {
        fputs("zt-udf-check: out of memory\n", stderr);
        return EXIT_UNREADABLE;
    }
    const int status = report_and_send(arguments, table, summary);
    // The table must last until report_and_send returns, since sending walks it.
    zt::release_table(&table);
    return status;
}

}  // namespace
}  // namespace zt_check

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    // The empty braces make path and user null and both flags false, which parse_opt and the
    // default below rely on.
    zt_check::check_arguments arguments{};
    // In order: the arguments after --send are the event's, never FILE.
    argp_parse(&zt_check::PARSER, argc, argv, ARGP_IN_ORDER, nullptr, &arguments);
    // Filled in after parsing: a default set earlier would make parse_opt refuse the user's FILE
    // as a second one.
    if (arguments.path == nullptr) {
        arguments.path = zt::CONFIGURATION_PATH;
    }
    return zt_check::check(arguments);
}

// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <strings.h>
#include <syslog.h>

#include <cstring>

// argp reads these two by their names, from the global namespace: --version
// and the help's bug-report line.
const char *argp_program_version = "belquin 1.0";
const char *argp_program_bug_address = "<maintainers@belquin.org>";

namespace belquin {

// The parser's tables keep the names the relay's documentation gives them
// (`doc`, `args_doc`, `options`, `argp`), lower case unlike other constants.
const char doc[] = "belquin: \tA performance logging wrapper for ntlm_auth";
const char args_doc[] = "[arguments passed to ntlm_auth]";

const struct argp_option options[] = {
    {"host", 'h', "hostname or ip", 0, "StatsD host. Default is localhost.", 0},
    {"port", 'p', "port", 0, "StatsD port. Default is 8125.", 0},
    {"insecure", 'i', nullptr, 0, "Log insecure arguments such as the password.", 0},
    {"nostatsd", 's', nullptr, 0, "Don't send performance counters to statsd.", 0},
    {"noresolv", 'n', nullptr, 0, "Do not resolve value for host and port.", 0},
    {"log", 'l', nullptr, 0, "Send results to syslog.", 0},
    {"logfacility", 'f', "facility", 0, "Syslog facility. Default is local5.", 0},
    {"loglevel", 'd', "level", 0, "Syslog level. Default is info.", 0},
    {"api_host", 'a', "hostname/ip", 0, "NTLM auth API host or IP", 0},
    {"api_port", 't', "port", 0, "NTLM auth API listening port", 0},
    {"connector_id", 'c', "id", 0,
     "Quorvane connector identifier; sent to the API in the JSON body.", 0},
    {"tls", 'S', nullptr, 0,
     "Reach the NTLM auth API by HTTPS; its certificate is always verified.", 0},
    {"cacert", KEY_CACERT, "file", 0,
     "Trust only the CA certificates in this PEM file, not the system's, for HTTPS.", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0},
};

const struct argp argp = {options, parse_opt, args_doc, doc, nullptr, nullptr, nullptr};

namespace {

constexpr int MAX_POSITIONAL_ARGUMENTS = 32;
constexpr int MIN_POSITIONAL_ARGUMENTS = 2;

struct syslog_name {
    const char *name;
    int value;
};

// Both auth names store authpriv: the result line carries login names, which
// belong in the private authentication log rather than the plain auth one.
const syslog_name FACILITY_NAMES[] = {
    {"auth", LOG_AUTHPRIV}, {"authpriv", LOG_AUTHPRIV}, {"daemon", LOG_DAEMON},
    {"user", LOG_USER},     {"local0", LOG_LOCAL0},     {"local1", LOG_LOCAL1},
    {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},     {"local4", LOG_LOCAL4},
    {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},     {"local7", LOG_LOCAL7},
    {nullptr, 0},
};

// "emerg" stores alert: one login's result never warrants the emergency
// severity, which syslog daemons broadcast to every terminal.
const syslog_name LEVEL_NAMES[] = {
    {"debug", LOG_DEBUG},     {"notice", LOG_NOTICE}, {"info", LOG_INFO},
    {"warning", LOG_WARNING}, {"error", LOG_ERR},     {"critical", LOG_CRIT},
    {"alert", LOG_ALERT},     {"emerg", LOG_ALERT},   {nullptr, 0},
};

// Returns the table entry whose name equals the text regardless of case, or
// nullptr.
const syslog_name *find_syslog_name(const syslog_name *table, const char *text) {
    for (const syslog_name *entry = table; entry->name != nullptr; ++entry) {
        if (strcasecmp(entry->name, text) == 0) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

arguments default_arguments() {
    arguments args{};
    args.facility = LOG_LOCAL5;
    args.level = LOG_INFO;
    args.host = "localhost";
    args.port = "8125";
    args.api_host = "";
    args.api_port = "0";
    args.connector_id = "";
    return args;
}

error_t parse_opt(int key, char *arg, struct argp_state *state) {
    auto *args = static_cast<arguments *>(state->input);
    const syslog_name *found = nullptr;
    switch (key) {
        case 'h':
            args->host = arg;
            break;
        case 'p':
            args->port = arg;
            break;
        case 'a':
            args->api_host = arg;
            break;
        case 't':
            args->api_port = arg;
            break;
        case 'c':
            args->connector_id = arg;
            break;
        case 'i':
            args->insecure = 1;
            break;
        case 's':
            args->nostatsd = 1;
            break;
        case 'n':
            args->noresolv = 1;
            break;
        case 'l':
            args->log = 1;
            break;
        case 'S':
            args->tls = 1;
            break;
        case KEY_CACERT:
            args->cacert = arg;
            break;
        case 'f':
            found = find_syslog_name(FACILITY_NAMES, arg);
            if (found == nullptr) {
                // ARGP_ERR_UNKNOWN would make argp blame the program for
                // the user's typo; argp_error exits with 64 and the hint.
                argp_error(state, "unknown syslog facility '%s' for -f/--logfacility", arg);
                return EINVAL;
            }
            args->facility = found->value;
            break;
        case 'd':
            found = find_syslog_name(LEVEL_NAMES, arg);
            if (found == nullptr) {
                argp_error(state, "unknown syslog level '%s' for -d/--loglevel", arg);
                return EINVAL;
            }
            args->level = found->value;
            break;
        case ARGP_KEY_ARG:
            // The positional arguments are not kept here: the split finds
            // them again in the reordered vector.
            if (state->arg_num >= MAX_POSITIONAL_ARGUMENTS) {
                argp_usage(state);
            }
            break;
        case ARGP_KEY_END:
            if (state->arg_num < MIN_POSITIONAL_ARGUMENTS) {
                argp_usage(state);
            }
            break;
        default:
            return ARGP_ERR_UNKNOWN;
    }
    return 0;
}

split_arguments split_at_first_long(int argc, char **argv) {
    for (int k = 1; k < argc; ++k) {
        if (strncmp(argv[k], "--", 2) == 0) {
            return {argc - k, argv + k};
        }
    }
    return {argc, argv};
}

}  // namespace belquin

// SPDX-License-Identifier: MIT
// ntlm-api: a stand-in for the NTLM auth API, for tests and demos.
#include <argp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server.h"
#include "user_table.h"

namespace ntlm_api {
namespace {

// The strings are not owned: they point to literals or into argv, both of which last as long as
// main runs.
struct options {
    const char *address;
    int port;
    unsigned delay_ms;
    const char *users_path;
    const char *tls_cert;  // PEM files; both set: serve HTTPS
    const char *tls_key;
};

// Both values lie above the character range, so argp offers these options in their long form only.
// They must differ from each other and from the letters used as keys.
constexpr int KEY_TLS_CERT = 0x100;
constexpr int KEY_TLS_KEY = 0x101;

// Ten minutes. The limit is repeated as text in the error message for the delay option, so the two
// have to change together.
constexpr unsigned MAX_DELAY_MS = 600000;

// Accepts only a whole decimal number within [0, max].
bool parse_number(const char *text, unsigned long max, unsigned long *value) {
    // strtoul itself would skip blanks and take a sign, turning "-1" into a huge number without an
    // error. Asking for a digit first also rejects the empty string.
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    char *end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an older error
    // would look like a failure here.
    errno = 0;
    unsigned long number = strtoul(text, &end, 10);
    // Rejects overflow, trailing characters as in "80x", and values beyond the limit, such as
    // 65536 for a port. *value stays untouched in these cases.
    if (errno != 0 || *end != '\0' || number > max) {
        return false;
    }
    *value = number;
    return true;
}

// argp calls this once for each option and argument and then with its closing keys. state->input
// is the options object that main hands to argp_parse.
error_t parse_opt(int key, char *arg, argp_state *state) {
    auto *opts = static_cast<options *>(state->input);
    unsigned long number = 0;
    switch (key) {
        case 'a':
            opts->address = arg;
            break;
        case 'p':
            if (!parse_number(arg, 65535, &number)) {
                // With the flags of 0 that main passes, argp_error prints the message and ends the
                // process, so the assignment below sees only a checked number.
                argp_error(state, "port must be a number from 0 to 65535");
            }
            opts->port = static_cast<int>(number);
            break;
        case 'd':
            if (!parse_number(arg, MAX_DELAY_MS, &number)) {
                argp_error(state, "delay must be a number of milliseconds from 0 to 600000");
            }
            opts->delay_ms = static_cast<unsigned>(number);
            break;
        case KEY_TLS_CERT:
            opts->tls_cert = arg;
            break;
        case KEY_TLS_KEY:
            opts->tls_key = arg;
            break;
        case ARGP_KEY_ARG:
            // arg_num counts from 0 and is the index of the current argument, so a value above 0
            // means a second file.
            if (state->arg_num > 0) {
                argp_error(state, "only one user table file");
            }
            opts->users_path = arg;
            break;
        case ARGP_KEY_END:
            // Because a missing file ends the program here, main can use users_path without
            // testing it for null.
            if (state->arg_num < 1) {
                argp_error(state, "the user table file is missing");
            }
            // True when exactly one of the two is set. The check waits for the end of parsing
            // because the options may come in either order.
            if ((opts->tls_cert == nullptr) != (opts->tls_key == nullptr)) {
                argp_error(state, "--tls-cert and --tls-key go together");
            }
            break;
        default:
            // Tells argp that the key was not handled here, which is the normal answer for the
            // special keys this parser does not use.
            return ARGP_ERR_UNKNOWN;
    }
    return 0;
}

// The second field is the key that parse_opt switches on. The empty last entry ends the list for
// argp.
const argp_option OPTIONS[] = {
    {"address", 'a', "ADDR", 0, "Listen on ADDR (default 127.0.0.1)", 0},
    {"port", 'p', "PORT", 0, "Listen on PORT; 0, the default, takes a free port", 0},
    {"delay", 'd', "MS", 0, "Wait MS milliseconds before each answer (default 0)", 0},
    {"tls-cert", KEY_TLS_CERT, "FILE", 0,
     "Serve HTTPS with the certificate (and its chain) in the PEM FILE", 0},
    {"tls-key", KEY_TLS_KEY, "FILE", 0, "The certificate's private key, a PEM FILE", 0},
    {},
};

// The \v splits the help text: what precedes it is printed before the option list, the rest after
// it.
const char DOC[] =
    "Stand-in for the NTLM auth API: answers POST /ntlm/auth from a user table.\v"
    "USERS_FILE holds one account a line: NAME PASSWORD [expired|locked|disabled], "
    "separated by blanks; lines starting with '#' and blank lines are ignored. "
    "Once listening, prints \"listening on ADDR:PORT\" on standard output.";

bool load_users(const char *path, user_table *users) {
    // The "e" asks for close-on-exec, so a child program would not inherit the file.
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        fprintf(stderr, "ntlm-api: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    std::string error;
    bool ok = read_user_table(file, users, &error);
    fclose(file);
    if (!ok) {
        fprintf(stderr, "ntlm-api: %s:%s\n", path, error.c_str());
    }
    return ok;
}

void announce(const char *address, int port) {
    bool ipv6 = strchr(address, ':') != nullptr;
    printf(ipv6 ? "listening on [%s]:%d\n" : "listening on %s:%d\n", address, port);
    // Standard output is buffered when it is a pipe, so without the flush a program waiting for
    // this line to learn the port would not see it.
    fflush(stdout);
}

}  // namespace
}  // namespace ntlm_api

// argp reads it by its name, from the global namespace: --version.
const char *argp_program_version = "ntlm-api 1.0";

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace ntlm_api;
    // The values follow the field order of options, so reordering the struct means reordering them
    // too.
    options opts{"127.0.0.1", 0, 0, nullptr, nullptr, nullptr};
    argp parser{OPTIONS, parse_opt, "USERS_FILE", DOC, nullptr, nullptr, nullptr};
    argp_parse(&parser, argc, argv, 0, nullptr, &opts);

    user_table users;
    if (!load_users(opts.users_path, &users)) {
        return EXIT_FAILURE;
    }
    std::unique_ptr<httplib::Server> server = make_server(opts.tls_cert, opts.tls_key);
    if (server == nullptr) {
        fprintf(stderr, "ntlm-api: cannot use the certificate %s with the key %s\n", opts.tls_cert,
                opts.tls_key);
        return EXIT_FAILURE;
    }
    // The settings point to users, and install_routes receives their address. Both are locals of
    // main, which stays in listen_after_bind while requests are answered.
    server_settings settings{&users, opts.delay_ms};
    install_routes(server.get(), &settings);
    // Binding comes before the announcement because port 0 becomes a real number only here. From
    // now on port, not opts.port, is the one to report.
    int port = bind_server(server.get(), opts.address, opts.port);
    if (port < 0) {
        fprintf(stderr, "ntlm-api: cannot listen on %s port %d\n", opts.address, opts.port);
        return EXIT_FAILURE;
    }
    announce(opts.address, port);
    // Blocks while the server runs, so the exit status is decided only when it stops.
    return server->listen_after_bind() ? EXIT_SUCCESS : EXIT_FAILURE;
}

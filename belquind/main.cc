// SPDX-License-Identifier: MIT
// belquind: serves FreeRADIUS's mschap module (and any libwbclient client)
// in winbindd's place, relaying each login to the NTLM auth API.
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api_address.h"
#include "client_session.h"
#include "daemon_log.h"
#include "interface_probe.h"
#include "login_relay.h"
#include "pipes.h"
#include "readiness.h"
#include "server.h"
#include "settings.h"
#include "tls_library.h"
#include "wiping_hooks.h"

namespace belquind {
namespace {

constexpr size_t NETBIOS_NAME_LIMIT = 15;

void print_version(FILE *stream, argp_state * /*state*/) {
    fputs("belquind 1.0\n", stream);
}

// This host's name as NetBIOS names it: the first label, upper case, at
// most 15 characters.
std::string netbios_name() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return "BELQUIND";
    }
    std::string name;
    for (const char *c = host; *c != '\0' && *c != '.' && name.size() < NETBIOS_NAME_LIMIT; ++c) {
        name.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*c))));
    }
    return name;
}

const wire_layout *learn_layout() {
    const char *scratch = getenv("TMPDIR");
    probe_result probed{};
    std::string error;
    if (!probe_libwbclient(scratch != nullptr && scratch[0] != '\0' ? scratch : "/tmp", &probed,
                           &error)) {
        log_message(LOG_ERR, error);
        return nullptr;
    }
    const wire_layout *layout = layout_for_version(probed.interface_version);
    if (layout == nullptr || layout->request_size != probed.request_size) {
        log_message(LOG_ERR, "libwbclient.so.0 speaks interface version " +
                                 std::to_string(probed.interface_version) + " (requests of " +
                                 std::to_string(probed.request_size) + " bytes); belquind speaks " +
                                 supported_versions_text());
        return nullptr;
    }
    return layout;
}

// The API's address as belquin checks it: present, a host name or an IP
// address without a port, a port from 1 to 65535. Says what is wrong.
bool api_address_usable(const daemon_settings &settings) {
    switch (belquin::check_api_address(settings.relay.api_host, settings.relay.api_port)) {
        case belquin::api_address_usable:
            return true;
        case belquin::api_address_missing:
            log_message(LOG_ERR, std::string("no NTLM auth API: set api_host and api_port (") +
                                     settings.config_path + ")");
            return false;
        case belquin::api_host_malformed:
            log_message(LOG_ERR, std::string("api_host must be a host name or an IPv4 or IPv6 "
                                             "address, without a port (") +
                                     settings.config_path + ")");
            return false;
        case belquin::api_port_malformed:
            log_message(LOG_ERR, std::string("api_port must be a port number from 1 to 65535 (") +
                                     settings.config_path + ")");
            return false;
    }
    return false;
}

}  // namespace
}  // namespace belquind

// The C runtime looks for main in the global namespace; it reads as the
// daemon's start, each step from namespace belquind.
int main(int argc, char **argv) {
    using namespace belquind;
    // Logins' secrets pass through this process: no core file, no ptrace.
    prctl(PR_SET_DUMPABLE, 0);
    argp_program_version_hook = print_version;
    daemon_settings settings = read_settings(argc, argv);
    if (!api_address_usable(settings)) {
        return EXIT_FAILURE;
    }
    const wire_layout *layout = learn_layout();
    if (layout == nullptr) {
        return EXIT_FAILURE;
    }
    pipe_paths paths = paths_for(settings.pipe_dir);
    if (socket_answers(paths.public_socket) || socket_answers(paths.privileged_socket)) {
        log_message(LOG_ERR,
                    "a winbindd already serves " + paths.public_socket + ": stop it first");
        return EXIT_FAILURE;
    }

    belquin::wipe_what_tls_library_frees();
    belquin::wipe_what_cjson_frees();
    belquin::start_libcurl_wiping_what_it_frees();
    // Every mode needs it: a redirect may lead a plain-HTTP API to https.
    start_tls_library_before_sessions();

    listening_pipes pipes{};
    std::string error;
    if (!open_pipes(paths, settings.group, &pipes, &error) ||
        !drop_privileges(settings.user, &error)) {
        log_message(LOG_ERR, error);
        return EXIT_FAILURE;
    }
    // A change of user makes the process dumpable again.
    prctl(PR_SET_DUMPABLE, 0);
    // The TLS library reads the CA file at each new connection, as the
    // daemon's user: found out now, not at the first login.
    const char *cacert = settings.relay.cacert;
    if (cacert != nullptr && access(cacert, R_OK) != 0) {
        log_message(LOG_ERR,
                    std::string("cannot read the CA file ") + cacert + ": " + strerror(errno));
        return EXIT_FAILURE;
    }
    if (settings.foreground == 0) {
        if (daemon(0, 0) != 0) {
            log_message(LOG_ERR, "cannot go into the background");
            return EXIT_FAILURE;
        }
        log_to_stderr(false);
    }

    service_context context{layout, settings, paths.privileged_dir, netbios_name()};
    block_stop_signals();
    notify_ready();
    log_message(LOG_NOTICE, "serving " + paths.public_socket + " and " + paths.privileged_socket +
                                " (interface version " + std::to_string(layout->interface_version) +
                                "), NTLM auth API " + settings.relay.api_host + ":" +
                                settings.relay.api_port);
    int stop_signal = serve_pipes(context, pipes);
    log_message(LOG_NOTICE, "stopping on signal " + std::to_string(stop_signal));
    // Sessions may still run in their threads: end without running the
    // libraries' destructors under them.
    fflush(stderr);
    _exit(EXIT_SUCCESS);
}

// SPDX-License-Identifier: MIT
// The two services an end-to-end login goes through: the NTLM auth API
// stand-in and a throwaway FreeRADIUS whose mschap module runs belquin.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "radius_clients.h"

namespace e2e {

struct ntlm_api_service {
    test_support::child_process process;
    int port;
    std::string log_path;
};

// Starts tests/ntlm-api on 127.0.0.1. With port 0 the kernel picks one and
// the service's "listening on" line tells which; a restart passes that port
// again so that FreeRADIUS's configuration stays valid. With a certificate
// and its key (PEM files) it serves HTTPS.
bool start_ntlm_api(const std::string &program, const std::string &users_path, int port,
                    unsigned delay_ms, const std::string &log_path, ntlm_api_service *out,
                    const std::string &tls_cert = "", const std::string &tls_key = "");
void stop_ntlm_api(ntlm_api_service *api);

struct freeradius_setup {
    std::string work_dir;         // gets the sandbox configuration and the log
    std::string mschap_snippet;   // contrib/freeradius/mschap-belquin
    std::string devlog_socket;    // /dev/log as FreeRADIUS and belquin see it
    std::string belquin_command;  // belquin and its own options
    std::string secret;
    // Beyond these, for other set-ups: the Auth-Type section
    // (radius-sandbox's AUTH_TYPE), a users file for the files module
    // (RADIUS_SANDBOX_USERS), the certificates for PEAP
    // (RADIUS_SANDBOX_EAP_TLS), and private-mounts options before "--".
    std::string auth_type_snippet;
    std::string users_file;
    std::string eap_tls_dir;
    std::vector<std::string> mount_options;
};

struct freeradius_service {
    test_support::child_process process;
    radius_server server;
    std::string log_path;
};

// Lays out the sandbox and starts FreeRADIUS in it, threaded, both with
// tests/support/radius-sandbox, and waits until it is ready. On failure
// *error says why.
bool start_freeradius(const freeradius_setup &setup, freeradius_service *out, std::string *error);
void stop_freeradius(freeradius_service *radius);

// `command` run in FreeRADIUS's mount namespace (where its /run/samba is),
// with its root and folder too: entering a mount namespace starts at its
// real root, which under a chroot is not the test's.
std::vector<std::string> in_radius_namespace(const freeradius_service &radius,
                                             const std::vector<std::string> &command);

}  // namespace e2e

// SPDX-License-Identifier: MIT
// Wiring between cpp-httplib and the stand-in's decision logic.
#pragma once

#include <httplib.h>

#include <memory>

#include "user_table.h"

namespace ntlm_api {

struct server_settings {
    const user_table *users;
    unsigned delay_ms;  // wait before each answer, to let callers time out
};

// A plain HTTP server, or with both PEM files an HTTPS one. Returns nullptr
// when the certificate or key cannot be used.
std::unique_ptr<httplib::Server> make_server(const char *tls_cert, const char *tls_key);

// Routes POST /ntlm/auth to decide_auth. The settings and the table must
// outlive the server.
void install_routes(httplib::Server *server, const server_settings *settings);

// Binds to address and port; port 0 takes any free port. Returns the bound
// port, or -1.
int bind_server(httplib::Server *server, const char *address, int port);

}  // namespace ntlm_api

// SPDX-License-Identifier: MIT
// A stand-in for the NTLM auth API on 127.0.0.1 (or ::1) that speaks HTTPS with a
// given certificate, or plain HTTP without one (cpp-httplib, built with
// OpenSSL), in the TLS versions asked for. It answers POST /ntlm/auth with
// its status (200 unless set before the start), a Location header when one
// is set, and a fixed body, and records the request bodies.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace belquin {

struct tls_api {
    std::string host = "127.0.0.1";  // or "::1"; set before the start
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    int status = 200;
    std::string location;
    std::mutex mutex;
    std::vector<std::string> bodies;
};

// The TLS versions the server speaks: OpenSSL's TLS1_1_VERSION and so on;
// 0 leaves OpenSSL's default. Old versions are allowed at the lowest
// security level, as an outdated server would be set up.
struct tls_versions {
    int lowest = 0;
    int highest = 0;
};

// Empty cert and key paths: plain HTTP. Returns false if the certificate
// cannot be used or the socket cannot be set up.
bool tls_api_start(tls_api *api, const std::string &cert_path, const std::string &key_path,
                   const std::string &reply_body, tls_versions versions = {});
// Serves the certificate chain of chain_path (the leaf first, then its CAs)
// whatever its keys and signatures, as a server set up without checks
// would: at OpenSSL's security level 0. bind_address is 127.0.0.1 or ::1.
bool tls_api_start_any_chain(tls_api *api, const std::string &chain_path,
                             const std::string &key_path, const std::string &reply_body,
                             const std::string &bind_address);
void tls_api_stop(tls_api *api);
std::vector<std::string> tls_api_bodies(tls_api *api);

}  // namespace belquin

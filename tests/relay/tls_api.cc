// SPDX-License-Identifier: MIT
#include "tls_api.h"

#include <chrono>
#include <utility>

namespace belquin {

namespace {

// Runs an HTTP or HTTPS server on a background thread and keeps the request bodies it receives in
// the caller's tls_api. Both start functions put a server object in api->server and hand it to
// serve(), which registers the handler, binds a port, starts the accept loop and waits until it
// runs. The handler and tls_api_bodies() share api->bodies under api->mutex; status and location
// are read without that lock, so set them before the start. The handler keeps the tls_api pointer,
// so the struct must outlive the thread that tls_api_stop() joins.
bool limit_versions(SSL_CTX *context, tls_versions versions) {
    // A lowest of TLS1_1_VERSION drops the level to 0; 0 or TLS1_2_VERSION leaves it alone.
    if (versions.lowest != 0 && versions.lowest < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(context, 0);
        if (SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") != 1) {
            return false;
        }
    }
    // 0 skips the call, because OpenSSL would take it as "no bound" and replace the limit already
    // set in the context.
    return (versions.lowest == 0 || SSL_CTX_set_min_proto_version(context, versions.lowest) == 1) &&
           (versions.highest == 0 || SSL_CTX_set_max_proto_version(context, versions.highest) == 1);
}

// Answers POST /ntlm/auth and starts the accept loop on bind_address.
bool serve(tls_api *api, const std::string &reply_body, const std::string &bind_address) {
    if (!api->server->is_valid()) {
        return false;
    }
    api->server->Post("/ntlm/auth", [api, reply_body](const httplib::Request &request,
                                                      httplib::Response &response) {
        {
            std::lock_guard<std::mutex> lock(api->mutex);
            api->bodies.push_back(request.body);
        }
        response.status = api->status;
        if (!api->location.empty()) {
            response.set_header("Location", api->location);
        }
        response.set_content(reply_body, "text/plain");
    });
    // Binding comes before the thread starts, so api->port is known when the start function
    // returns.
    api->port = api->server->bind_to_any_port(bind_address);
    if (api->port <= 0) {
        return false;
    }
    httplib::Server *server = api->server.get();
    api->thread = std::thread([server] { server->listen_after_bind(); });
    // stop() does nothing until the accept loop runs.
    for (int waited_ms = 0; waited_ms < 5000 && !server->is_running(); ++waited_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server->is_running();
}

}  // namespace

bool tls_api_start(tls_api *api, const std::string &cert_path, const std::string &key_path,
                   const std::string &reply_body, tls_versions versions) {
    if (cert_path.empty()) {
        api->server = std::make_unique<httplib::Server>();
    } else {
        auto server = std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str());
        // An invalid server skips the limits and goes on to serve(), which returns false for it.
        if (server->is_valid() && !limit_versions(server->ssl_context(), versions)) {
            return false;
        }
        api->server = std::move(server);
    }
    return serve(api, reply_body, api->host);
}

bool tls_api_start_any_chain(tls_api *api, const std::string &chain_path,
                             const std::string &key_path, const std::string &reply_body,
                             const std::string &bind_address) {
    // The level is lowered first, since OpenSSL checks a certificate's strength while loading it.
    api->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &context) {
        SSL_CTX_set_security_level(&context, 0);
        return SSL_CTX_use_certificate_chain_file(&context, chain_path.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&context, key_path.c_str(), SSL_FILETYPE_PEM) == 1;
    });
    return serve(api, reply_body, bind_address);
}

void tls_api_stop(tls_api *api) {
    // Without a running thread this does nothing, so an api that never started, or was already
    // stopped, can be passed.
    if (api->thread.joinable()) {
        api->server->stop();
        api->thread.join();
    }
}

std::vector<std::string> tls_api_bodies(tls_api *api) {
    std::lock_guard<std::mutex> lock(api->mutex);
    return api->bodies;
}

}  // namespace belquin

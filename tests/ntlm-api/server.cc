// SPDX-License-Identifier: MIT
#include "server.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "auth_decision.h"

namespace ntlm_api {

namespace {

// Bodies from the relay are a few hundred bytes.
constexpr size_t MAX_BODY_BYTES = size_t{64} * 1024;
constexpr size_t MAX_LOGGED_NAME = 64;
// A client that keeps its connections (belquind keeps one per RADIUS
// server thread, up to hundreds) holds a worker thread each for as long as
// a connection stays open: enough workers that none waits behind another,
// and no cap on the requests a kept connection may make.
constexpr size_t WORKER_THREADS = 256;
constexpr size_t KEEP_ALIVE_REQUESTS = 1000000;

// User names come from the network: keep the log to one printable line.
std::string printable_name(std::string_view name) {
    std::string shown;
    for (char c : name.substr(0, MAX_LOGGED_NAME)) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\';
        shown.push_back(plain ? c : '?');
    }
    return shown;
}

// One line per request; the reply never carries the password or the
// NT-response, so neither can reach the log.
void log_reply(const auth_reply &reply) {
    std::string name = printable_name(reply.username);
    fprintf(stderr, "ntlm-api: user=\"%s\" outcome=%s status=%d\n", name.c_str(), reply.outcome,
            reply.status);
}

// cpp-httplib asks for SO_REUSEPORT, which lets a second stand-in share a
// busy port and take part of its requests; a port in use must fail instead.
void set_reuse_address_only(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

std::unique_ptr<httplib::Server> make_server(const char *tls_cert, const char *tls_key) {
    if (tls_cert == nullptr || tls_key == nullptr) {
        // The head and the body go out in two writes: with Nagle's
        // algorithm the body would wait for the client's delayed ACK of
        // the head, some 40 ms a reply on a kept connection.
        auto server = std::make_unique<httplib::Server>();
        server->set_tcp_nodelay(true);
        return server;
    }
    auto server = std::make_unique<httplib::SSLServer>(tls_cert, tls_key);
    if (!server->is_valid()) {
        return nullptr;
    }
    // The reply follows TLS 1.3's session tickets: with Nagle's algorithm
    // it would wait for the client's delayed ACK of them, some 40 ms.
    server->set_tcp_nodelay(true);
    return server;
}

void install_routes(httplib::Server *server, const server_settings *settings) {
    server->set_payload_max_length(MAX_BODY_BYTES);
    server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server->set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server->Post("/ntlm/auth",
                 [settings](const httplib::Request &request, httplib::Response &response) {
                     auth_reply reply = decide_auth(request.body, *settings->users);
                     if (settings->delay_ms > 0) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(settings->delay_ms));
                     }
                     log_reply(reply);
                     response.status = reply.status;
                     response.set_content(reply.text, "text/plain");
                 });
}

int bind_server(httplib::Server *server, const char *address, int port) {
    server->set_socket_options(set_reuse_address_only);
    if (port == 0) {
        return server->bind_to_any_port(address);
    }
    return server->bind_to_port(address, port) ? port : -1;
}

}  // namespace ntlm_api

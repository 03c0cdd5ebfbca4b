// SPDX-License-Identifier: MIT
#include "services.h"

#include <cstdlib>
#include <fstream>

#include "child_process.h"
#include "files.h"
#include "ports.h"

namespace e2e {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr double START_TIMEOUT_SECONDS = 30.0;
constexpr auto STOP_GRACE = std::chrono::milliseconds(5000);

// The port from the last "listening on 127.0.0.1:PORT" line of the log.
int announced_port(const std::string &log) {
    const std::string marker = "listening on 127.0.0.1:";
    const size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return -1;
    }
    return static_cast<int>(strtol(log.c_str() + at + marker.size(), nullptr, 10));
}

}  // namespace

// Starts the API and waits until its log says it is listening. With port 0 the real port is known
// only from that log, so out->port is valid only after a true return. Passing an earlier port
// brings the API back at the same address.
bool start_ntlm_api(const std::string &program, const std::string &users_path, int port,
                    unsigned delay_ms, const std::string &log_path, ntlm_api_service *out,
                    const std::string &tls_cert, const std::string &tls_key) {
    // A fresh log, so the "listening on" line found is this run's.
    write_file(log_path, "");
    out->log_path = log_path;
    std::vector<std::string> command = {
        program, "-a", "127.0.0.1", "-p", std::to_string(port), "-d", std::to_string(delay_ms)};
    // The key is passed on only together with a certificate. An empty tls_cert means plain HTTP,
    // whatever tls_key holds.
    if (!tls_cert.empty()) {
        command.push_back("--tls-cert=" + tls_cert);
        command.push_back("--tls-key=" + tls_key);
    }
    command.push_back(users_path);
    std::string error;
    // The wait runs only if the child started. Both failures end in stop_ntlm_api, so a process
    // that never announced itself is not left behind.
    if (!start_child(command, {}, log_path, &out->process, &error) ||
        !wait_for_log_text(out->process, "listening on", START_TIMEOUT_SECONDS)) {
        stop_ntlm_api(out);
        return false;
    }
    out->port = announced_port(read_file(log_path));
    return out->port > 0;
}

// Leaves port and log_path as they were, which lets a caller start the API again on the same port.
void stop_ntlm_api(ntlm_api_service *api) {
    stop_child(&api->process, STOP_GRACE);
}

// Works in two steps: the sandbox script first lays out a configuration and must finish with
// status 0, then the same script runs the server as a child. On failure the reason is put in
// *error.
bool start_freeradius(const freeradius_setup &setup, freeradius_service *out, std::string *error) {
    out->server = radius_server{"127.0.0.1", free_udp_port(), setup.secret};
    out->log_path = setup.work_dir + "/freeradius.log";
    const std::string sandbox = setup.work_dir + "/freeradius";
    // The users file and the EAP-TLS directory travel as environment variables and may be empty.
    // The other values are positional, so their order must match what the script expects.
    std::vector<std::string> lay_out = {"env",
                                        "RADIUS_SANDBOX_USERS=" + setup.users_file,
                                        "RADIUS_SANDBOX_EAP_TLS=" + setup.eap_tls_dir,
                                        RADIUS_SANDBOX_SCRIPT,
                                        sandbox,
                                        std::to_string(out->server.port),
                                        setup.secret,
                                        setup.belquin_command,
                                        setup.mschap_snippet};
    // Comes last because it is optional: leaving it out does not shift the other arguments.
    if (!setup.auth_type_snippet.empty()) {
        lay_out.push_back(setup.auth_type_snippet);
    }
    const command_result laid_out = run_command(lay_out, "", START_TIMEOUT_SECONDS);
    if (!laid_out.finished || laid_out.exit_status != 0) {
        *error = "radius-sandbox failed: " + laid_out.output;
        return false;
    }
    // Logging to the log file; belquin runs beneath it and so sees the
    // test's /dev/log.
    std::vector<std::string> command = {RADIUS_SANDBOX_SCRIPT, "run", sandbox, setup.devlog_socket,
                                        "threaded"};
    command.insert(command.end(), setup.mount_options.begin(), setup.mount_options.end());
    if (!start_child(command, {}, out->log_path, &out->process, error) ||
        !wait_for_log_text(out->process, "Ready to process requests", START_TIMEOUT_SECONDS)) {
        *error += "FreeRADIUS did not start:\n" + read_file(out->log_path);
        stop_freeradius(out);
        return false;
    }
    return true;
}

void stop_freeradius(freeradius_service *radius) {
    stop_child(&radius->process, STOP_GRACE);
}

// The server must be running, as nsenter finds the namespace through its pid. The command also
// takes over that process's root and working directory, and "--" keeps nsenter from reading the
// command's own options as its own.
std::vector<std::string> in_radius_namespace(const freeradius_service &radius,
                                             const std::vector<std::string> &command) {
    std::vector<std::string> entered = {"nsenter", "--target", std::to_string(radius.process.pid),
                                        "--mount", "--root",   "--wd",
                                        "--"};
    entered.insert(entered.end(), command.begin(), command.end());
    return entered;
}

}  // namespace e2e

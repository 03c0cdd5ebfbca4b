// SPDX-License-Identifier: MIT
// What belquin takes from its environment: the proxy settings, SOCKS
// through ALL_PROXY included, and nothing that would make it write a TLS
// session's secrets (SSLKEYLOGFILE: libcurl writes the TLS 1.2 master
// secret, and with OpenSSL the TLS 1.3 traffic secrets, to that file) or
// read a TLS configuration of the caller's (OPENSSL_CONF, in the build on
// the system's libraries). A hand run, a wrapper script or a service
// manager may set them; FreeRADIUS's empty environment hides the fault.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "tls_api.h"

namespace belquin {

namespace {

const std::string REPLY_BODY = "NT_KEY: 0123456789ABCDEF0123456789ABCDEF";
const tls_versions TLS_1_2_ONLY = {TLS1_2_VERSION, TLS1_2_VERSION};
const tls_versions TLS_1_3_ONLY = {TLS1_3_VERSION, TLS1_3_VERSION};

// OpenSSL's configuration as a caller might point to it: RSA signatures
// only, which the test PKI's EC keys cannot give. (libcurl sets the
// protocol versions and ciphers itself, over what such a file says.)
const char RSA_SIGNATURES_ONLY[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_section\n"
    "[ssl_section]\n"
    "system_default = system_default_section\n"
    "[system_default_section]\n"
    "SignatureAlgorithms = RSA+SHA256:RSA-PSS+SHA256\n";

struct environment_row {
    const char *name;
    std::vector<std::string> environment;  // {dir}: a folder of the test's own
    tls_versions server;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const environment_row &row, std::ostream *out) {
    *out << row.name;
}

std::vector<environment_row> environment_rows() {
    return {
        {"key_log_file_tls_1_2", {"SSLKEYLOGFILE={dir}/keys"}, TLS_1_2_ONLY},
        {"key_log_file_tls_1_3", {"SSLKEYLOGFILE={dir}/keys"}, TLS_1_3_ONLY},
        // Read by OpenSSL alone: the build on the system's libraries.
        {"openssl_configuration", {"OPENSSL_CONF={dir}/openssl.cnf"}, TLS_1_2_ONLY},
        {"all_at_once",
         {"SSLKEYLOGFILE={dir}/keys", "OPENSSL_CONF={dir}/openssl.cnf", "POSIXLY_CORRECT=1",
          "RES_OPTIONS=timeout:30 attempts:5"},
         TLS_1_2_ONLY},
    };
}

class environment : public relay_fixture, public testing::WithParamInterface<environment_row> {
  protected:
    static void SetUpTestSuite() {
        certificates = test_support::make_temp_dir("belquin-environment-test");
        ASSERT_FALSE(certificates.empty());
        ASSERT_EQ(0, run_make_test_certificates(certificates));
    }
    static void TearDownTestSuite() {
        test_support::remove_dir_tree(certificates);
    }
    void TearDown() override {
        tls_api_stop(&https_api);
        test_support::remove_dir_tree(folder);
        relay_fixture::TearDown();
    }

    static std::string certificates;
    tls_api https_api;
    std::string folder;
};

std::string environment::certificates;

// Each variable set as a caller would set it: the login still goes through
// with belquin's own TLS settings, and nothing appears in the folder the
// variables name.
TEST_P(environment, ignores_what_would_write_secrets_or_change_tls) {
    const environment_row &row = GetParam();
    folder = test_support::make_temp_dir("belquin-environment");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(test_support::write_file(folder + "/openssl.cnf", RSA_SIGNATURES_ONLY));
    ASSERT_TRUE(tls_api_start(&https_api, certificates + "/localhost.pem",
                              certificates + "/localhost.key", REPLY_BODY, row.server));
    run_options options;
    for (const std::string &entry : row.environment) {
        options.environment.push_back(replace_all(entry, "{dir}", folder));
    }
    run_result run = run_belquin(
        {"-s", "-S", "-a", "127.0.0.1", "-t", std::to_string(https_api.port),
         "--cacert=" + certificates + "/ca.pem", "--", "--username=alice", "--password=Hunter2-pw"},
        options);

    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(REPLY_BODY + "\n", run.out);
    EXPECT_EQ(1U, tls_api_bodies(&https_api).size());
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename());
    }
    EXPECT_EQ(std::vector<std::string>{"openssl.cnf"}, files);
}

INSTANTIATE_TEST_SUITE_P(variables, environment, testing::ValuesIn(environment_rows()),
                         [](const testing::TestParamInfo<environment_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

// A SOCKS 5 proxy on 127.0.0.1 that takes one client, accepts it without
// authentication, notes where it asks to go, and refuses to go there.
struct socks_stub {
    int listen_fd = -1;
    int port = 0;
    std::thread thread;
    std::string greeting;  // the client's first bytes
    std::string target;    // "ADDRESS:PORT" of its CONNECT request
};

bool read_exactly(int fd, size_t size, std::string *out) {
    while (size > 0) {
        struct pollfd ready {
            fd, POLLIN, 0
        };
        char buffer[256];
        ssize_t n =
            poll(&ready, 1, 5000) > 0 ? read(fd, buffer, std::min(size, sizeof buffer)) : -1;
        if (n <= 0) {
            return false;
        }
        out->append(buffer, static_cast<size_t>(n));
        size -= static_cast<size_t>(n);
    }
    return true;
}

void serve_one_socks_client(socks_stub *stub) {
    struct pollfd ready {
        stub->listen_fd, POLLIN, 0
    };
    int fd =
        poll(&ready, 1, 10000) > 0 ? accept4(stub->listen_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd < 0) {
        return;
    }
    std::string request;
    // VER NMETHODS METHODS...; then VER CMD RSV ATYP (1: IPv4) ADDR PORT.
    if (read_exactly(fd, 2, &stub->greeting) &&
        read_exactly(fd, static_cast<unsigned char>(stub->greeting[1]), &stub->greeting) &&
        write(fd, "\x05\x00", 2) == 2 && read_exactly(fd, 4, &request) && request[3] == 1 &&
        read_exactly(fd, 6, &request)) {
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, request.data() + 4, address, sizeof address);
        unsigned port =
            (static_cast<unsigned char>(request[8]) << 8U) | static_cast<unsigned char>(request[9]);
        stub->target = std::string(address) + ":" + std::to_string(port);
        // Connection refused, bound to 0.0.0.0:0.
        ssize_t answered = write(fd, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        (void)answered;
    }
    close(fd);
}

bool socks_stub_start(socks_stub *stub) {
    stub->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (stub->listen_fd < 0 ||
        bind(stub->listen_fd, reinterpret_cast<struct sockaddr *>(&address), length) != 0 ||
        listen(stub->listen_fd, 1) != 0 ||
        getsockname(stub->listen_fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        return false;
    }
    stub->port = ntohs(address.sin_port);
    stub->thread = std::thread(serve_one_socks_client, stub);
    return true;
}

void socks_stub_stop(socks_stub *stub) {
    if (stub->thread.joinable()) {
        stub->thread.join();
    }
    if (stub->listen_fd >= 0) {
        close(stub->listen_fd);
    }
}

// belquin(1) lists ALL_PROXY among what it honours: with a socks5 URL the
// login's connection goes through that proxy (which then sees the whole
// request over plain HTTP). The API address is one where nothing listens,
// on loopback: a run that ignored the proxy would be refused there.
class proxy : public relay_fixture {};

TEST_F(proxy, all_proxy_socks_url_is_honoured) {
    socks_stub socks;
    ASSERT_TRUE(socks_stub_start(&socks));
    run_options options;
    options.environment = {"ALL_PROXY=socks5://127.0.0.1:" + std::to_string(socks.port),
                           "no_proxy=", "NO_PROXY="};
    run_result run =
        run_belquin({"-s", "-a", "127.0.0.2", "-t", "9", "--", "--username=alice", "x"}, options);
    socks_stub_stop(&socks);

    EXPECT_EQ(2, run.exit_status) << run.err;
    EXPECT_EQ("", run.out);
    ASSERT_GE(socks.greeting.size(), 3U);
    EXPECT_EQ('\x05', socks.greeting[0]);
    EXPECT_EQ("127.0.0.2:9", socks.target);
}

}  // namespace

}  // namespace belquin

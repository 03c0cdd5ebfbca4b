// SPDX-License-Identifier: MIT
// belquin among surroundings that fail, in a network of the suite's own: a
// name server that never answers (for the API's host, plain and over TLS,
// and for the statsd host), a /dev/log whose queue is full or that is not
// there. Every run must end within the transfer's 2500 ms and the
// reports' budget, with the standard output and exit status the transfer
// gave, its reply out before the reports wait. And IPv6 wherever IPv4
// works: the API and statsd by address, with or without brackets, and by a
// name that has only IPv6 addresses; over TLS, an IPv6 address held to the
// certificate's IP entries byte for byte.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "datagram_listener.h"
#include "dns_stub.h"
#include "files.h"
#include "private_network.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"
#include "tls_api.h"

namespace belquin {

namespace {

const char AUTH_PATH[] = "/ntlm/auth";
const std::string REPLY_BODY = "NT_KEY: 0123456789ABCDEF0123456789ABCDEF";
const char TIMEOUT_COUNTER[] = "ntlm_auth.timeout:1|c\n";
constexpr int LOCAL5_INFO_PRI = LOG_LOCAL5 | LOG_INFO;

// The transfer's bound and the reports' budget (report.h), and what a busy
// machine adds for starting the run in its private mounts.
constexpr double TRANSFER_BOUND_SECONDS = 2.5;
constexpr double REPORT_BUDGET_SECONDS = 0.25;
constexpr double SLACK_SECONDS = 1.0;

// Names the suite's name server knows; /etc/hosts knows only localhost.
const char API_NAME[] = "api.belquin.test";        // 127.0.0.1
const char STATSD_NAME[] = "statsd.belquin.test";  // 127.0.0.1
const char IPV6_ONLY_NAME[] = "six.belquin.test";  // ::1
const char DUAL_NAME[] = "both.belquin.test";      // 127.0.0.1 and ::1

#ifdef BELQUIN_TLS_WOLFSSL
// belquin's own check of the IP entries refuses where wolfSSL would accept.
constexpr CURLcode IP_ADDRESS_NOT_LISTED = CURLE_SSL_CONNECT_ERROR;
#else
constexpr CURLcode IP_ADDRESS_NOT_LISTED = CURLE_PEER_FAILED_VERIFICATION;
#endif

// The network's name server, resolver configuration, hosts file and test
// certificates, set up once for the suite's process.
struct network {
    std::string folder;
    test_support::dns_stub dns;
    bool ready = false;
};

network &suite_network() {
    static network shared;
    return shared;
}

class network_environment : public testing::Environment {
  public:
    void SetUp() override {
        network &net = suite_network();
        if (!test_support::in_private_network()) {
            return;
        }
        net.folder = test_support::make_temp_dir("belquin-surroundings");
        std::string error;
        // glibc's own waits: 5 s per try, 2 tries, as a host whose name
        // server went quiet waits.
        bool ready =
            !net.folder.empty() &&
            test_support::write_resolv_conf(net.folder + "/resolv.conf", &error) &&
            test_support::write_file(net.folder + "/hosts", "127.0.0.1 localhost\n") &&
            test_support::bind_over(net.folder + "/resolv.conf", "/etc/resolv.conf", &error) &&
            test_support::bind_over(net.folder + "/hosts", "/etc/hosts", &error) &&
            test_support::start_dns_stub(&net.dns, "127.0.0.1", &error) &&
            run_make_test_certificates(net.folder + "/certificates") == 0;
        ASSERT_TRUE(ready) << error;
        test_support::set_dns_stub_name(&net.dns, API_NAME, {"127.0.0.1"});
        test_support::set_dns_stub_name(&net.dns, STATSD_NAME, {"127.0.0.1"});
        test_support::set_dns_stub_name(&net.dns, IPV6_ONLY_NAME, {"::1"});
        test_support::set_dns_stub_name(&net.dns, DUAL_NAME, {"127.0.0.1", "::1"});
        net.ready = true;
    }
    void TearDown() override {
        network &net = suite_network();
        test_support::stop_dns_stub(&net.dns);
        test_support::remove_dir_tree(net.folder);
    }
};

[[maybe_unused]] const testing::Environment *const NETWORK =
    testing::AddGlobalTestEnvironment(new network_environment);

class surroundings_fixture : public relay_fixture {
  protected:
    void SetUp() override {
        test_support::expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(suite_network().ready);
        test_support::set_dns_stub_mode(&suite_network().dns, test_support::dns_stub_mode::answer);
        relay_fixture::SetUp();
    }
    void TearDown() override {
        tls_api_stop(&https_api);
        relay_fixture::TearDown();
    }
    bool ready() {
        return !IsSkipped() && !HasFatalFailure();
    }
    static std::string certificates() {
        return suite_network().folder + "/certificates";
    }
    // The socket the run sees as /dev/log, its queue filled first by the
    // test, from a socket of its own, until the kernel takes no more.
    void fill_syslog_queue(run_options *options) {
        capture_syslog(options);
        int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, log.path.c_str());
        ASSERT_EQ(0,
                  connect(filler, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
        fillers = 0;
        while (send(filler, FILLER, sizeof FILLER - 1, 0) > 0) {
            ++fillers;
        }
        ASSERT_EQ(EAGAIN, errno);
        close(filler);
    }

    static constexpr char FILLER[] = "<174>filler";
    int fillers = 0;
    tls_api https_api;
};

enum class api_way { by_address, by_silent_name };
enum class statsd_way { by_address, by_silent_name };
enum class devlog { captured, full, missing };

struct bound_row {
    const char *name;
    api_way api;
    bool tls;
    statsd_way statsd;
    devlog log;
    int exit_status;
    bool reply_printed;
    std::string err;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const bound_row &row, std::ostream *out) {
    *out << row.name;
}

std::string curl_failed(CURLcode error) {
    return std::string("exec curl failed: ") + curl_easy_strerror(error) + "\n";
}

std::vector<bound_row> bound_rows() {
    const std::string resolve_timeout = curl_failed(CURLE_OPERATION_TIMEDOUT);
    const std::string statsd_gave_up = std::string("getaddrinfo error: ") + gai_strerror(EAI_AGAIN);
    return {
        {"api_name_never_answered", api_way::by_silent_name, false, statsd_way::by_address,
         devlog::captured, 2, false, resolve_timeout},
        {"api_name_never_answered_over_tls", api_way::by_silent_name, true, statsd_way::by_address,
         devlog::captured, 2, false, resolve_timeout},
        {"statsd_name_never_answered", api_way::by_address, false, statsd_way::by_silent_name,
         devlog::captured, 0, true, statsd_gave_up},
        {"statsd_name_never_answered_over_tls", api_way::by_address, true,
         statsd_way::by_silent_name, devlog::captured, 0, true, statsd_gave_up},
        {"syslog_queue_full", api_way::by_address, false, statsd_way::by_address, devlog::full, 0,
         true, ""},
        {"no_dev_log", api_way::by_address, false, statsd_way::by_address, devlog::missing, 0, true,
         ""},
        {"all_of_them_at_once", api_way::by_silent_name, true, statsd_way::by_silent_name,
         devlog::full, 2, false, resolve_timeout + statsd_gave_up},
    };
}

class time_bound : public surroundings_fixture, public testing::WithParamInterface<bound_row> {};

TEST_P(time_bound, ends_in_time_with_the_transfers_outcome) {
    if (!ready()) {
        return;
    }
    const bound_row &row = GetParam();
    bool silent = row.api == api_way::by_silent_name || row.statsd == statsd_way::by_silent_name;
    api.replies[AUTH_PATH].body = REPLY_BODY;
    std::string api_port = std::to_string(api.port);
    if (row.tls) {
        ASSERT_TRUE(tls_api_start(&https_api, certificates() + "/localhost.pem",
                                  certificates() + "/localhost.key", REPLY_BODY));
        api_port = std::to_string(https_api.port);
    }
    std::string api_host = row.api == api_way::by_address ? "127.0.0.1" : API_NAME;
    std::vector<std::string> arguments = {"-l", "-a", api_host, "-t", api_port};
    if (row.statsd == statsd_way::by_address) {
        arguments.insert(arguments.end(), {"-n", "-h", "127.0.0.1"});
    } else {
        arguments.insert(arguments.end(), {"-h", STATSD_NAME});
    }
    arguments.insert(arguments.end(), {"-p", std::to_string(statsd.port)});
    if (row.tls) {
        // The long option last: it moves the split, and "--" joins the
        // pass-through arguments.
        arguments.insert(arguments.end(), {"-S", "--cacert=" + certificates() + "/ca.pem"});
    }
    arguments.insert(arguments.end(), {"--", "--username=alice", "x"});
    run_options options;
    if (row.log == devlog::full) {
        fill_syslog_queue(&options);
    } else if (row.log == devlog::captured) {
        capture_syslog(&options);
    } else {
        options.no_devlog = true;
    }
    long questions_before = suite_network().dns.questions.load();
    if (silent) {
        test_support::set_dns_stub_mode(&suite_network().dns, test_support::dns_stub_mode::silent);
    }
    run_result run = run_belquin(arguments, options);
    std::cout << "[ figures  ] " << row.name << ": the run took " << run.seconds
              << " s, its reply out after " << run.first_out_seconds << " s\n";

    EXPECT_EQ(0, run.term_signal);
    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ(row.reply_printed ? REPLY_BODY + "\n" : "", run.out);
    EXPECT_EQ(row.err, run.err);
    EXPECT_LT(run.seconds, TRANSFER_BOUND_SECONDS + REPORT_BUDGET_SECONDS + SLACK_SECONDS);
    if (row.api == api_way::by_silent_name) {
        EXPECT_GE(run.seconds, TRANSFER_BOUND_SECONDS - 0.1);
    }
    if (silent) {
        // The name server was asked, and kept silent.
        EXPECT_GT(suite_network().dns.questions.load(), questions_before);
    }
    if (row.reply_printed && row.statsd == statsd_way::by_silent_name) {
        // Out before the reports waited for the statsd name.
        EXPECT_LT(run.first_out_seconds, run.seconds - 0.1);
    }
    std::string time;
    if (row.log == devlog::captured) {
        std::string head = std::string(row.tls ? "https://" : "http://") + api_host + ":" +
                           api_port +
                           (row.tls ? " --  --username=alice  x " : " --username=alice  x ");
        expect_result_line(run, test_support::queued_datagrams(log), LOCAL5_INFO_PRI, head,
                           row.exit_status == 0 ? 0 : 15, &time);
    } else if (row.log == devlog::full) {
        // The run's line was dropped: the queue holds the filler alone.
        std::vector<std::string> queued = test_support::queued_datagrams(log);
        EXPECT_EQ(static_cast<size_t>(fillers), queued.size());
        for (const std::string &datagram : queued) {
            EXPECT_EQ(FILLER, datagram);
        }
    }
    std::vector<std::string> datagrams = test_support::queued_datagrams(statsd);
    if (row.statsd == statsd_way::by_address) {
        expect_statsd(datagrams, time, row.exit_status == 0 ? nullptr : TIMEOUT_COUNTER);
    } else {
        EXPECT_TRUE(datagrams.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(surroundings, time_bound, testing::ValuesIn(bound_rows()),
                         [](const testing::TestParamInfo<bound_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

struct ipv6_api_row {
    const char *name;
    const char *api_host;  // as given with -a; {port} is added by the test
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const ipv6_api_row &row, std::ostream *out) {
    *out << row.name;
}

class ipv6_api : public surroundings_fixture, public testing::WithParamInterface<ipv6_api_row> {
  protected:
    void TearDown() override {
        stub_api_stop(&api6);
        surroundings_fixture::TearDown();
    }
    stub_api api6;
};

// The API on ::1 only: reached by the address as given, and by a name that
// has no IPv4 address; the syslog line shows the address as it was given.
TEST_P(ipv6_api, reaches_the_api_on_ipv6) {
    if (!ready()) {
        return;
    }
    const ipv6_api_row &row = GetParam();
    api6.address = "::1";
    api6.replies[AUTH_PATH].body = REPLY_BODY;
    ASSERT_TRUE(stub_api_start(&api6));
    run_options options;
    capture_syslog(&options);
    std::string port = std::to_string(api6.port);
    run_result run = run_belquin({"-l", "-n", "-h", "127.0.0.1", "-p", std::to_string(statsd.port),
                                  "-a", row.api_host, "-t", port, "--", "--username=alice", "x"},
                                 options);

    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(REPLY_BODY + "\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(1U, stub_api_requests(&api6).size());
    std::string time;
    expect_result_line(run, test_support::queued_datagrams(log), LOCAL5_INFO_PRI,
                       "http://" + std::string(row.api_host) + ":" + port + " --username=alice  x ",
                       0, &time);
    expect_statsd(test_support::queued_datagrams(statsd), time, nullptr);
}

INSTANTIATE_TEST_SUITE_P(hosts, ipv6_api,
                         testing::Values(ipv6_api_row{"address", "::1"},
                                         ipv6_api_row{"address_in_brackets", "[::1]"},
                                         ipv6_api_row{"ipv6_only_name", IPV6_ONLY_NAME}),
                         [](const testing::TestParamInfo<ipv6_api_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

struct ipv6_tls_row {
    const char *name;
    const char *certificate;
    const char *api_host;
    CURLcode error;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const ipv6_tls_row &row, std::ostream *out) {
    *out << row.name;
}

class ipv6_tls : public surroundings_fixture, public testing::WithParamInterface<ipv6_tls_row> {};

// Under -S an IPv6 address must equal an IP entry of the certificate, byte
// for byte: the certificate for localhost lists ::1; a DNS entry that
// reads like it, short or written out in full, does not count.
TEST_P(ipv6_tls, holds_the_address_to_the_ip_entries) {
    if (!ready()) {
        return;
    }
    const ipv6_tls_row &row = GetParam();
    https_api.host = "::1";
    std::string cert = certificates() + "/" + row.certificate;
    ASSERT_TRUE(tls_api_start(&https_api, cert + ".pem", cert + ".key", REPLY_BODY));
    run_result run =
        run_belquin({"-s", "-S", "-a", row.api_host, "-t", std::to_string(https_api.port),
                     "--cacert=" + certificates() + "/ca.pem", "--", "--username=alice", "x"},
                    {});

    bool accepted = row.error == CURLE_OK;
    EXPECT_EQ(accepted ? 0 : 2, run.exit_status);
    EXPECT_EQ(accepted ? REPLY_BODY + "\n" : "", run.out);
    EXPECT_EQ(curl_failure_text(row.error), run.err);
    EXPECT_EQ(accepted ? 1U : 0U, tls_api_bodies(&https_api).size());
}

INSTANTIATE_TEST_SUITE_P(
    certificates, ipv6_tls,
    testing::Values(
        ipv6_tls_row{"ip_entry", "localhost", "::1", CURLE_OK},
        ipv6_tls_row{"ip_entry_in_brackets", "localhost", "[::1]", CURLE_OK},
        ipv6_tls_row{"no_ip_entry", "wrong-name", "::1", CURLE_PEER_FAILED_VERIFICATION},
        ipv6_tls_row{"dns_entries_that_read_like_it", "ipv6-as-dns-name", "[::1]",
                     IP_ADDRESS_NOT_LISTED},
        ipv6_tls_row{"ipv4_entry_only", "ip-as-dns-name", "::1", CURLE_PEER_FAILED_VERIFICATION}),
    [](const testing::TestParamInfo<ipv6_tls_row> &param_info) {
        return std::string(param_info.param.name);
    });

struct ipv6_statsd_row {
    const char *name;
    std::vector<std::string> options;  // the statsd host, and -n where given
    bool to_ipv6;                      // which of the two collectors gets the datagrams
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const ipv6_statsd_row &row, std::ostream *out) {
    *out << row.name;
}

class ipv6_statsd : public surroundings_fixture,
                    public testing::WithParamInterface<ipv6_statsd_row> {
  protected:
    void TearDown() override {
        test_support::close_listener(&statsd6);
        surroundings_fixture::TearDown();
    }
    test_support::datagram_listener statsd6;
};

// Two collectors on the same port, on 127.0.0.1 and on ::1: an IPv6
// address or a name with only IPv6 addresses goes to ::1; a name with both
// keeps going to its IPv4 address.
TEST_P(ipv6_statsd, sends_to_the_family_the_host_has) {
    if (!ready()) {
        return;
    }
    const ipv6_statsd_row &row = GetParam();
    std::string error;
    ASSERT_TRUE(test_support::open_udp6_listener(&statsd6, statsd.port, {}, &error)) << error;
    api.replies[AUTH_PATH] = {reply_kind::respond, 401, "denied", "", 0};
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"-p", std::to_string(statsd.port), "-a", "127.0.0.1", "-t",
                                       std::to_string(api.port), "--", "--username=alice", "x"});
    run_result run = run_belquin(arguments, {});

    EXPECT_EQ(3, run.exit_status);
    EXPECT_EQ("denied\n", run.out);
    EXPECT_EQ("", run.err);
    std::vector<std::string> on_ipv4 = test_support::queued_datagrams(statsd);
    std::vector<std::string> on_ipv6 = test_support::queued_datagrams(statsd6);
    expect_statsd(row.to_ipv6 ? on_ipv6 : on_ipv4, "", "ntlm_auth.failures:1|c\n");
    EXPECT_TRUE((row.to_ipv6 ? on_ipv4 : on_ipv6).empty());
}

INSTANTIATE_TEST_SUITE_P(
    hosts, ipv6_statsd,
    testing::Values(ipv6_statsd_row{"address_numeric_only", {"-n", "-h", "::1"}, true},
                    ipv6_statsd_row{"address_in_brackets", {"-h", "[::1]"}, true},
                    ipv6_statsd_row{"ipv6_only_name", {"-h", IPV6_ONLY_NAME}, true},
                    ipv6_statsd_row{"name_with_both", {"-h", DUAL_NAME}, false},
                    ipv6_statsd_row{"ipv4_only_name", {"-h", STATSD_NAME}, false}),
    [](const testing::TestParamInfo<ipv6_statsd_row> &param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace

}  // namespace belquin

// SPDX-License-Identifier: MIT
// The logger's host names against a name server that never answers, one
// that refuses, and one that answers late, in a network namespace of the
// test's own (its main, test_support_private_network_main, enters it): a
// load waits at most its deadline whatever the name server does, rows
// never wait, a waiting collector starts to receive once its name resolves
// (from the name server or the namespace's hosts file) with no reload, and
// releasing the table waits neither for the background resolver nor for a
// look-up that glibc still runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "background_resolver.h"
#include "collector.h"
#include "datagram_listener.h"
#include "dns_stub.h"
#include "files.h"
#include "name_lookup.h"
#include "private_network.h"
#include "table_in_use.h"
#include "table_loads.h"
#include "zt_logger.h"

namespace zt {
namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using clock_type = std::chrono::steady_clock;

// A load waits LOAD_NAME_DEADLINE_MS; this much more is slack for a busy
// machine. A load that waited for the name server would take 10 s.
constexpr double LOAD_BOUND_S = LOAD_NAME_DEADLINE_MS / 1000.0 + 1.5;
// The background resolver tries every 15 s at the latest; a name that
// resolves must be in use within a minute.
constexpr auto RESOLVED_WITHIN = std::chrono::seconds(60);

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string line_to(const std::string &host, uint16_t port, const std::string &app,
                    const std::string &namespaces) {
    return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=" + app +
           " version_zt=1 host=" + host + " port=" + std::to_string(port) +
           " namespaces=" + namespaces + "\n";
}

// One row of zt_logger(namespace, 'k', 'v'); its time in seconds.
double send_row(const char *name) {
    const char *texts[] = {name, "k", "v"};
    unsigned long lengths[] = {strlen(name), 1, 1};
    UDF_ARGS args{};
    args.arg_count = 3;
    args.args = const_cast<char **>(texts);
    args.lengths = lengths;
    UDF_INIT init{};
    char is_null = 1;
    char error = 1;
    const auto start = clock_type::now();
    zt_logger(&init, &args, &is_null, &error);
    return seconds_since(start);
}

// A copy of the collector of line `index` of the table in use.
collector collector_in_use(int index) {
    const table_pin pin = pin_destinations();
    collector copy{};
    if (pin.table != nullptr && index < pin.table->collectors_len) {
        copy = pin.table->collectors[index];
        copy.state = load_acquire(pin.table->collectors[index].state);
        copy.error = load_relaxed(pin.table->collectors[index].error);
        copy.tries = load_relaxed(pin.table->collectors[index].tries);
        copy.host = nullptr;
    }
    unpin_destinations(pin);
    return copy;
}

class udf_names : public testing::Test {
  protected:
    // A resolver configuration of glibc's own waits (5 s a try, 2 tries)
    // unless a test asks for others, hosts of the namespace's own, and the
    // name server, silent.
    void enter(int timeout_seconds = 5, int attempts = 2) {
        expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        folder = make_temp_dir("udf-names-test");
        ASSERT_FALSE(folder.empty());
        std::string error;
        ASSERT_TRUE(write_resolv_conf(folder + "/resolv.conf", &error, timeout_seconds, attempts))
            << error;
        ASSERT_TRUE(write_file(folder + "/hosts", "127.0.0.1 localhost\n::1 localhost\n"));
        ASSERT_TRUE(bind_over(folder + "/resolv.conf", "/etc/resolv.conf", &error)) << error;
        ASSERT_TRUE(bind_over(folder + "/hosts", "/etc/hosts", &error)) << error;
        ASSERT_TRUE(start_dns_stub(&stub, "127.0.0.1", &error)) << error;
        set_dns_stub_mode(&stub, dns_stub_mode::silent);
        ASSERT_TRUE(open_udp_listener(&numeric, listener_options{}, &error)) << error;
        ASSERT_TRUE(open_udp_listener(&named, listener_options{}, &error)) << error;
    }

    void TearDown() override {
        release_destinations();
        stop_dns_stub(&stub);
        close_listener(&numeric);
        close_listener(&named);
        remove_dir_tree(folder);
    }

    // Writes the configuration and reloads it, timed.
    long long reload(const std::string &text, double *seconds) {
        const std::string path = folder + "/mariadb_zt_udf";
        EXPECT_TRUE(write_file(path, text));
        const auto start = clock_type::now();
        const long long result = reload_destinations(path.c_str());
        *seconds = seconds_since(start);
        return result;
    }

    // Rows until `listener` gets one, or the time is up; the seconds taken.
    double rows_until_received(const datagram_listener &listener, const char *name) {
        const auto start = clock_type::now();
        std::string datagram;
        while (clock_type::now() - start < RESOLVED_WITHIN) {
            send_row(name);
            if (receive_datagram(listener, &datagram, 200)) {
                return seconds_since(start);
            }
        }
        return -1;
    }

    std::string folder;
    dns_stub stub;
    datagram_listener numeric;
    datagram_listener named;
};

// Two names the name server never answers and one numeric collector: the
// load waits its deadline once for both names together, the numeric
// collector receives, and no row waits at all.
TEST_F(udf_names, a_load_waits_at_most_its_deadline_for_names_nobody_answers) {
    enter();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    double seconds = 0;
    const std::string text = line_to("127.0.0.1", numeric.port, "numeric", "radius") +
                             line_to("quiet-one.example.test", named.port, "q1", "radius") +
                             line_to("quiet-two.example.test", named.port, "q2", "radius");
    ASSERT_EQ(reload(text, &seconds), 3);
    EXPECT_LT(seconds, LOAD_BOUND_S);
    for (int i = 1; i <= 2; i++) {
        const collector waiting = collector_in_use(i);
        EXPECT_EQ(waiting.state, collector_waiting);
        EXPECT_EQ(waiting.error, NO_ANSWER_IN_TIME);
        EXPECT_EQ(waiting.tries, 1);
    }
    double slowest = 0;
    for (int i = 0; i < 100; i++) {
        slowest = std::max(slowest, send_row("radius"));
    }
    EXPECT_EQ(queued_datagrams(numeric).size(), 100U);
    EXPECT_TRUE(queued_datagrams(named).empty());
    EXPECT_LT(slowest, 1.0) << "a row waited";
    std::cout << "[ figures  ] load of 2 host names the name server never answers: " << seconds
              << " s; slowest of 100 rows meanwhile " << slowest * 1000 << " ms\n";
}

// The name server answers after the load gave up on it: the background
// resolver's next try resolves the name, with no reload.
TEST_F(udf_names, a_name_resolves_in_the_background_once_the_server_answers) {
    enter();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    double seconds = 0;
    ASSERT_EQ(reload(line_to("late.example.test", named.port, "late", "radius"), &seconds), 1);
    EXPECT_EQ(collector_in_use(0).state, collector_waiting);
    EXPECT_EQ(background_resolvers_running(), 1);
    set_dns_stub_name(&stub, "late.example.test", {"127.0.0.1"});
    set_dns_stub_mode(&stub, dns_stub_mode::answer);
    const double took = rows_until_received(named, "radius");
    EXPECT_GE(took, 0) << "no event reached the collector within a minute";
    const collector ready = collector_in_use(0);
    EXPECT_EQ(ready.state, collector_ready);
    EXPECT_EQ(ready.addr.ss_family, AF_INET);
    // The load's own look-up may have got the answer to glibc's second
    // query, or a later try did.
    EXPECT_GE(ready.tries, 1);
    // Nothing left to resolve: the thread ends by itself.
    for (int i = 0; i < 50 && background_resolvers_running() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(background_resolvers_running(), 0);
    std::cout << "[ figures  ] events reached the collector " << took
              << " s after the name server began to answer\n";
}

// A name server that refuses fails every try at once, and each try is
// counted; a name the namespace's hosts file gains meanwhile resolves
// from the file with the next try.
TEST_F(udf_names, a_refused_name_is_tried_again_and_found_in_the_hosts_file) {
    enter();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    set_dns_stub_mode(&stub, dns_stub_mode::refuse);
    double seconds = 0;
    const std::string text = line_to("127.0.0.1", numeric.port, "numeric", "radius") +
                             line_to("from-hosts.example.test", named.port, "hosts", "radius");
    ASSERT_EQ(reload(text, &seconds), 2);
    EXPECT_LT(seconds, LOAD_NAME_DEADLINE_MS / 1000.0) << "a refusal takes no deadline";
    const collector refused = collector_in_use(1);
    EXPECT_EQ(refused.state, collector_waiting);
    EXPECT_STREQ(collector_error_text(refused.error), gai_strerror(EAI_AGAIN));
    // Tries 1 and 3 s after the load's own (and one at 7 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_GE(collector_in_use(1).tries, 3);

    std::ofstream hosts(folder + "/hosts", std::ios::app);
    hosts << "127.0.0.1 from-hosts.example.test\n";
    hosts.close();
    const double took = rows_until_received(named, "radius");
    EXPECT_GE(took, 0) << "no event reached the collector within a minute";
    EXPECT_EQ(collector_in_use(1).state, collector_ready);
    EXPECT_FALSE(queued_datagrams(numeric).empty());
}

// Releasing the table (the library's unload) stops the resolver thread and
// leaves the look-up glibc still runs to glibc: it takes no time, and the
// look-up's block is freed by the next load once glibc is done with it.
TEST_F(udf_names, the_release_waits_for_no_lookup) {
    // One try of 2 s: the stuck look-up ends soon after the release.
    enter(2, 1);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    double seconds = 0;
    ASSERT_EQ(reload(line_to("stuck.example.test", named.port, "stuck", "radius"), &seconds), 1);
    EXPECT_EQ(background_resolvers_running(), 1);
    const auto start = clock_type::now();
    release_destinations();
    const double released = seconds_since(start);
    EXPECT_LT(released, 1.0) << "the release waited for the resolver";
    EXPECT_EQ(background_resolvers_running(), 0);
    EXPECT_EQ(reap_abandoned_name_lookups(), 1U) << "the look-up glibc still runs";
    const auto reaped_start = clock_type::now();
    while (reap_abandoned_name_lookups() != 0 && seconds_since(reaped_start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reap_abandoned_name_lookups(), 0U) << "glibc's look-up never ended";
    std::cout << "[ figures  ] release with a look-up stuck in the resolver: " << released * 1000
              << " ms\n";
}

// Reloads while every look-up hangs: each table's resolver is stopped with
// it, so one thread at most runs, and nothing is left once the last table
// is released and glibc has given up on the names.
TEST_F(udf_names, reloads_while_lookups_hang_keep_one_resolver_and_nothing_else) {
    enter(1, 1);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::string a = line_to("127.0.0.1", numeric.port, "numeric", "radius") +
                          line_to("hang-a.example.test", named.port, "a", "radius");
    const std::string b = line_to("127.0.0.1", numeric.port, "numeric", "radius") +
                          line_to("hang-b.example.test", named.port, "b", "radius") +
                          line_to("hang-c.example.test", named.port, "c", "dhcp");
    double seconds = 0;
    ASSERT_EQ(reload(a, &seconds), 2);
    release_destinations();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reap_abandoned_name_lookups();
    const int descriptors = open_descriptor_count();
    constexpr int RELOADS = 6;
    for (int i = 0; i < RELOADS; i++) {
        EXPECT_EQ(reload(i % 2 == 0 ? b : a, &seconds), i % 2 == 0 ? 3 : 2);
        EXPECT_LT(seconds, LOAD_BOUND_S);
        EXPECT_LE(background_resolvers_running(), 1);
        send_row("radius");
    }
    EXPECT_EQ(queued_datagrams(numeric).size(), static_cast<size_t>(RELOADS));
    release_destinations();
    EXPECT_EQ(background_resolvers_running(), 0);
    const auto start = clock_type::now();
    while (reap_abandoned_name_lookups() != 0 && seconds_since(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reap_abandoned_name_lookups(), 0U);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// A file of thousands of names, loaded on a thread with the stack of a
// database server's connection (MariaDB's thread_stack: 292 KiB): the
// load still waits once, for its deadline, and fits that stack.
TEST_F(udf_names, thousands_of_names_load_on_a_connection_threads_stack) {
    enter(1, 1);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    constexpr int NAMES = 8000;
    constexpr size_t CONNECTION_STACK = 299008;
    std::string text = line_to("127.0.0.1", numeric.port, "numeric", "radius");
    for (int i = 0; i < NAMES; i++) {
        text += line_to("n" + std::to_string(i) + ".example.test", named.port, "n", "radius");
    }
    const std::string path = folder + "/mariadb_zt_udf";
    ASSERT_TRUE(write_file(path, text));
    struct load_run {
        const char *path;
        long long result;
        double seconds;
    } run{path.c_str(), 0, 0};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONNECTION_STACK);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto *one = static_cast<load_run *>(argument);
                      const auto start = clock_type::now();
                      one->result = reload_destinations(one->path);
                      one->seconds = seconds_since(start);
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(run.result, NAMES + 1);
    EXPECT_LT(run.seconds, LOAD_BOUND_S + 1.0);
    send_row("radius");
    EXPECT_EQ(queued_datagrams(numeric).size(), 1U);
    std::cout << "[ figures  ] load of " << NAMES << " silent names on a " << CONNECTION_STACK
              << "-byte stack: " << run.seconds << " s\n";
}

// IPv6: a name with only an IPv6 address sends over IPv6; a name with both
// keeps IPv4 first, as the logger always sent.
TEST_F(udf_names, a_name_with_only_ipv6_addresses_sends_over_ipv6) {
    enter();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    datagram_listener six;
    listener_options on_ipv6;
    on_ipv6.ipv6 = true;
    std::string error;
    ASSERT_TRUE(open_udp_listener(&six, on_ipv6, &error)) << error;
    set_dns_stub_name(&stub, "six.example.test", {"::1"});
    set_dns_stub_name(&stub, "both.example.test", {"::1", "127.0.0.1"});
    set_dns_stub_mode(&stub, dns_stub_mode::answer);
    double seconds = 0;
    const std::string text = line_to("six.example.test", six.port, "six", "radius") +
                             line_to("both.example.test", named.port, "both", "radius");
    ASSERT_EQ(reload(text, &seconds), 2);
    EXPECT_EQ(collector_in_use(0).addr.ss_family, AF_INET6);
    EXPECT_EQ(collector_in_use(1).addr.ss_family, AF_INET);
    send_row("radius");
    std::string datagram;
    EXPECT_TRUE(receive_datagram(six, &datagram, 2000));
    EXPECT_NE(datagram.find(" six["), std::string::npos) << datagram;
    EXPECT_TRUE(receive_datagram(named, &datagram, 2000));
    EXPECT_NE(datagram.find(" both["), std::string::npos) << datagram;
    close_listener(&six);
}

}  // namespace
}  // namespace zt

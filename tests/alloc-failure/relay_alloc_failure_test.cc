// SPDX-License-Identifier: MIT
// A whole belquin run, reports included, once for every allocation it
// makes, with that one allocation failing: every run must end by itself,
// with one of the relay's exit statuses and the message that goes with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "datagram_listener.h"
#include "parallel_runs.h"
#include "private_mounts.h"
#include "relay_process.h"
#include "stub_api.h"
#include "verdict.h"

namespace belquin {

using alloc_failure::for_each_number_in_parallel;
using test_support::inside_private_dev;

namespace {

const std::string REPLY_BODY = "{\n\t\"result\":\t\"NT_KEY: 0123456789ABCDEF\"\n}";
const char MISSING_API_SETTINGS[] =
    "Error: missing NTLM auth API host or port settings.\n"
    "This could happen if you previously manually joined this server to Windows AD.\n"
    "If this is the case, you need to go to the admin UI, re-create the domain "
    "configuration.\n";

// Keeps the private /dev/log drained, so that no run's syslog() blocks on a
// full socket, and counts what arrives there.
bool open_devlog_sink(test_support::datagram_listener *sink, std::string *error) {
    test_support::listener_options counting;
    counting.mode = test_support::listen_mode::count;
    if (!test_support::open_unix_listener(sink, "/dev/log", counting, error)) {
        return false;
    }
    chmod("/dev/log", 0666);
    return true;
}

void close_devlog_sink(test_support::datagram_listener *sink) {
    test_support::close_listener(sink);
    unlink("/dev/log");
}

// The statsd reporter's own complaint, which may follow any outcome: its
// resolver can run out of memory too.
std::string without_statsd_complaint(const std::string &err) {
    const std::string complaint = std::string("getaddrinfo error: ") + gai_strerror(EAI_MEMORY);
    return err.ends_with(complaint) ? err.substr(0, err.size() - complaint.size()) : err;
}

// The outcomes a RADIUS server can act on, by exit status; the name of the
// one that fits, or "" when none does.
std::string outcome_name(const run_result &run) {
    static const std::regex TRANSFER_FAILED("exec curl failed: [^\n]+\n");
    std::string err = without_statsd_complaint(run.err);
    switch (run.exit_status) {
        case 0:
            return run.out == REPLY_BODY + "\n" && err.empty() ? "0 relayed" : "";
        case 1:
            if (!run.out.empty()) {
                return "";
            }
            if (err == "Unable to initialize curl object.") {
                return "1 no transfer handle";
            }
            if (err == "Error: could not copy the arguments. Exiting.") {
                return "1 secrets not copied";
            }
            return err == "Error: could not create JSON object. Exiting." ? "1 no JSON body" : "";
        case 2:
            if (!std::regex_match(err, TRANSFER_FAILED)) {
                return "";
            }
            if (run.out == "Not enough memory (realloc returned NULL)\n") {
                return "2 reply buffer out of memory";
            }
            return run.out.empty() ? "2 transfer failed" : "";
        case 5:
            return run.out.empty() && err == MISSING_API_SETTINGS ? "5 options not parsed" : "";
        default:
            return "";
    }
}

size_t allocations_in_report(const std::string &path) {
    std::ifstream report(path);
    std::string line;
    size_t allocations = 0;
    if (std::getline(report, line) && line.starts_with("allocations=")) {
        allocations = strtoul(line.c_str() + strlen("allocations="), nullptr, 10);
    }
    return allocations;
}

TEST(relay_alloc_failure, every_run_ends_with_a_defined_status) {
    if (geteuid() != 0) {
        return test_support::skip_or_fail("needs root: the runs log to a private /dev/log");
    }
    ASSERT_TRUE(inside_private_dev()) << "run through tests/support/private-mounts --no-devlog";

    stub_api api;
    stub_reply reply;
    reply.body = REPLY_BODY;
    api.replies["/ntlm/auth"] = reply;
    ASSERT_TRUE(stub_api_start(&api));
    test_support::datagram_listener statsd;
    std::string listener_error;
    ASSERT_TRUE(test_support::open_udp_listener(&statsd, {}, &listener_error)) << listener_error;
    test_support::datagram_listener devlog;
    std::string devlog_error;
    ASSERT_TRUE(open_devlog_sink(&devlog, &devlog_error)) << devlog_error;
    char dir_template[] = "/tmp/belquin-alloc-failure.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    const std::string reports = dir_template;

    const std::vector<std::string> arguments = {"-l",
                                                "-n",
                                                "-h",
                                                "127.0.0.1",
                                                "-p",
                                                std::to_string(statsd.port),
                                                "-a",
                                                "127.0.0.1",
                                                "-t",
                                                std::to_string(api.port),
                                                "-c",
                                                "conn-7",
                                                "--",
                                                "--request-nt-key",
                                                "--username=alice",
                                                "--nt-response=aabb",
                                                "--domain=CORP"};
    auto run_failing = [&](size_t fail_at) {
        run_options options;
        options.environment = {"LD_PRELOAD=" ALLOC_FAILURE_LIBRARY,
                               "ALLOC_FAILURE_AT=" + std::to_string(fail_at),
                               "ALLOC_FAILURE_REPORT=" + reports + "/" + std::to_string(fail_at)};
        return run_belquin(arguments, options);
    };

    run_result normal = run_failing(0);
    ASSERT_EQ(0, normal.exit_status) << normal.err;
    ASSERT_EQ(REPLY_BODY + "\n", normal.out);
    ASSERT_EQ(1U, stub_api_requests(&api).size());
    ASSERT_EQ(
        "{\n\t\"request-nt-key\":\ttrue,\n\t\"username\":\t\"alice\",\n\t\"nt-response\":\t"
        "\"aabb\",\n\t\"domain\":\t\"CORP\",\n\t\"connector_id\":\t\"conn-7\"\n}",
        stub_api_requests(&api)[0].body);
    // libcurl, cJSON and the reports allocate some 90 times on this plain
    // run (libcurl starts no TLS library for it); far fewer would mean the
    // interposer missed them.
    const size_t count = allocations_in_report(reports + "/0");
    ASSERT_GT(count, 50U);

    std::vector<run_result> runs(count + 1);
    for_each_number_in_parallel(count, [&](size_t n) { runs[n] = run_failing(n); });

    std::map<std::string, size_t> tally;
    for (size_t n = 1; n <= count; ++n) {
        const run_result &run = runs[n];
        ASSERT_EQ(0, run.term_signal) << "allocation " << n << " failing: killed by signal "
                                      << run.term_signal << "; stderr: " << run.err;
        std::string outcome = outcome_name(run);
        EXPECT_NE("", outcome) << "allocation " << n << " failing: exit " << run.exit_status
                               << "\nstdout: " << run.out << "\nstderr: " << run.err;
        tally[outcome]++;
    }
    std::cout << "[ figures  ] belquin: " << count << " allocations in a run, each failed in its "
              << "own run; outcomes:";
    for (const auto &[outcome, runs_with_it] : tally) {
        std::cout << " " << runs_with_it << " \"" << outcome << "\";";
    }
    std::cout << " syslog lines received: " << devlog.datagrams
              << "; requests the API received: " << stub_api_requests(&api).size() << "\n";
    // A run may give up, but what it sends must be the whole login: no
    // member dropped, no form post in place of JSON.
    std::vector<recorded_request> requests = stub_api_requests(&api);
    ASSERT_FALSE(requests.empty());
    for (const recorded_request &request : requests) {
        EXPECT_EQ(requests[0].body, request.body);
        EXPECT_EQ("application/json", header_value(request, "Content-Type"));
    }

    close_devlog_sink(&devlog);
    test_support::close_listener(&statsd);
    stub_api_stop(&api);
    std::filesystem::remove_all(reports);
}

}  // namespace

}  // namespace belquin

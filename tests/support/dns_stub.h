// SPDX-License-Identifier: MIT
// A name server of the tests' own, on UDP port 53 of an address in a
// private network (private_network.h): it answers A and AAAA questions
// from a table, or, switched at any time, never answers (a server gone
// quiet: every resolver waits out its timeouts), refuses every question or
// fails it (SERVFAIL). glibc's resolver reaches it through a resolver
// configuration that names it (write_resolv_conf).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

enum class dns_stub_mode { answer, silent, refuse, server_failure };

struct dns_stub {
    int fd = -1;
    std::thread server;
    std::atomic<bool> stopping{false};
    std::atomic<dns_stub_mode> mode{dns_stub_mode::answer};
    std::atomic<long> questions{0};  // every question received, answered or not
    std::mutex mutex;
    // Lower-case name without the final dot -> IPv4 and IPv6 literals.
    // A name not in the table is answered NXDOMAIN; a name without an
    // address of the asked family, with no answer record (NODATA).
    std::map<std::string, std::vector<std::string>> names;  // guarded by mutex
};

// Binds UDP `address`:53 (an address of this process's private network,
// 127.0.0.1 as write_resolv_conf names it) and starts answering.
bool start_dns_stub(dns_stub *stub, const std::string &address, std::string *error);

// Replaces the table; `addresses` are literals, IPv4 or IPv6, in the order
// they are answered.
void set_dns_stub_name(dns_stub *stub, const std::string &name,
                       const std::vector<std::string> &addresses);

void set_dns_stub_mode(dns_stub *stub, dns_stub_mode mode);

// Stops the thread and closes the socket; safe twice and on one never
// started.
void stop_dns_stub(dns_stub *stub);

}  // namespace test_support

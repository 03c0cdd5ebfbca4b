// SPDX-License-Identifier: MIT
#include "dns_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace test_support {

namespace {

// Answers DNS questions over UDP from a table of names that can change while it runs.
// start_dns_stub binds the socket and launches serve, which reads a query, has parse_question take
// it apart and sends what respond chooses. The mode is atomic and the table guarded by the mutex,
// so a test may switch either between or during lookups. stop_dns_stub must run before a started
// stub is destroyed, because destroying a joinable std::thread terminates the process.
constexpr int POLL_MS = 50;
constexpr size_t HEADER_SIZE = 12;
constexpr size_t MAX_MESSAGE = 512;  // a plain UDP answer, no EDNS
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_AAAA = 28;
constexpr uint16_t CLASS_IN = 1;
constexpr uint32_t TTL_SECONDS = 1;
constexpr uint8_t RCODE_SERVER_FAILURE = 2;
constexpr uint8_t RCODE_NAME_ERROR = 3;
constexpr uint8_t RCODE_REFUSED = 5;

struct question {
    std::string name;  // lower case, no final dot
    uint16_t type = 0;
    size_t end = 0;  // offset just past the question
};

// DNS numbers are big-endian: the bytes 0x00 0x1c give 28, TYPE_AAAA. Reading byte by byte also
// works at odd offsets.
uint16_t read_16(const unsigned char *at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

void append_16(std::vector<unsigned char> *out, uint16_t value) {
    out->push_back(static_cast<unsigned char>(value >> 8));
    out->push_back(static_cast<unsigned char>(value & 0xff));
}

// The first question of a query, labels uncompressed as resolvers send
// them. False for anything else.
bool parse_question(const unsigned char *message, size_t length, question *out) {
    // Bytes 4 and 5 hold the number of questions. The length test must come first, as it makes
    // that read valid.
    if (length < HEADER_SIZE || read_16(message + 4) != 1) {
        return false;
    }
    size_t at = HEADER_SIZE;
    std::string name;
    while (at < length && message[at] != 0) {
        const size_t label = message[at];
        // Labels have at most 63 bytes; larger values include compression pointers, which are
        // rejected here. The second test keeps the copy below inside the message.
        if (label > 63 || at + 1 + label > length) {
            return false;
        }
        if (!name.empty()) {
            name += '.';
        }
        for (size_t i = 0; i < label; i++) {
            // Lower case to match the keys set_dns_stub_name stores. The reply still carries the
            // asker's own spelling, since answer copies the query's bytes.
            name += static_cast<char>(tolower(message[at + 1 + i]));
        }
        at += 1 + label;
    }
    // Five bytes must remain: the zero that ends the name, two of type and two of class. This also
    // catches a name that ran to the end of the message without its zero.
    if (at + 5 > length) {
        return false;
    }
    out->name = name;
    out->type = read_16(message + at + 1);
    out->end = at + 5;
    return true;
}

// The literals of `addresses` of the asked family, as record data.
std::vector<std::vector<unsigned char>> records_of_type(const std::vector<std::string> &addresses,
                                                        uint16_t type) {
    std::vector<std::vector<unsigned char>> records;
    for (const std::string &address : addresses) {
        unsigned char bytes[16];
        // inet_pton accepts only literals of the family it is given, so addresses of the other
        // family are skipped and the rest keep their order.
        if (type == TYPE_A && inet_pton(AF_INET, address.c_str(), bytes) == 1) {
            records.emplace_back(bytes, bytes + 4);
        } else if (type == TYPE_AAAA && inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
            records.emplace_back(bytes, bytes + 16);
        }
    }
    return records;
}

std::vector<unsigned char> answer(const unsigned char *query, const question &asked, uint8_t rcode,
                                  const std::vector<std::vector<unsigned char>> &records) {
    // Copying up to the end of the question keeps the query's ID and question, which the resolver
    // matches the reply against. Anything after it, such as an EDNS record, is dropped, so the
    // counts are rewritten below.
    std::vector<unsigned char> out(query, query + asked.end);
    // The mask 0x79 keeps the opcode and RD and clears the other bits: a query byte of 0x01
    // becomes 0x85.
    out[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79) | 0x04);  // QR, opcode, RD, AA
    out[3] = static_cast<unsigned char>(0x80 | rcode);                     // RA
    out[6] = 0;
    // The answer count takes bytes 6 and 7; only the low one is filled, which covers up to 255
    // records.
    out[7] = static_cast<unsigned char>(records.size());
    std::fill(out.begin() + 8, out.begin() + HEADER_SIZE, 0);  // no authority, no additional
    for (const std::vector<unsigned char> &data : records) {
        // The two top bits mark a compression pointer and the rest is the offset 12, HEADER_SIZE,
        // where the question's name begins.
        append_16(&out, 0xc00c);  // the question's name
        append_16(&out, asked.type);
        append_16(&out, CLASS_IN);
        // The TTL has 32 bits; this is its upper half and the next line its lower.
        append_16(&out, 0);
        append_16(&out, TTL_SECONDS);
        append_16(&out, static_cast<uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::vector<unsigned char> respond(dns_stub *stub, const unsigned char *query,
                                   const question &asked) {
    switch (stub->mode.load()) {
        case dns_stub_mode::silent:
            // An empty reply tells serve to send nothing.
            return {};
        case dns_stub_mode::refuse:
            return answer(query, asked, RCODE_REFUSED, {});
        case dns_stub_mode::server_failure:
            return answer(query, asked, RCODE_SERVER_FAILURE, {});
        case dns_stub_mode::answer:
            break;
    }
    const std::lock_guard<std::mutex> lock(stub->mutex);
    const auto found = stub->names.find(asked.name);
    if (found == stub->names.end()) {
        return answer(query, asked, RCODE_NAME_ERROR, {});
    }
    // A known name without an address of the asked type still gets code 0, with no records: asking
    // A for a name that has only "::1" is not a name error.
    return answer(query, asked, 0, records_of_type(found->second, asked.type));
}

void serve(dns_stub *stub) {
    unsigned char query[MAX_MESSAGE];
    while (!stub->stopping.load()) {
        pollfd ready{stub->fd, POLLIN, 0};
        if (poll(&ready, 1, POLL_MS) <= 0) {
            continue;
        }
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        // Does not block even after poll: Linux may report a datagram and then discard it for a
        // bad checksum, and a blocked thread would not see stopping.
        const ssize_t got = recvfrom(stub->fd, query, sizeof query, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &from_length);
        question asked;
        if (got <= 0 || !parse_question(query, static_cast<size_t>(got), &asked)) {
            continue;
        }
        // Counted before the mode is looked at, so silent mode counts too; messages that
        // parse_question rejects do not.
        stub->questions++;
        const std::vector<unsigned char> reply = respond(stub, query, asked);
        if (!reply.empty()) {
            sendto(stub->fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                   from_length);
        }
    }
}

}  // namespace

bool start_dns_stub(dns_stub *stub, const std::string &address, std::string *error) {
    sockaddr_storage bound{};
    socklen_t bound_length = 0;
    // Both pointers view the same storage; only the one whose inet_pton succeeds is completed, and
    // bound_length tells bind which it was.
    auto *v4 = reinterpret_cast<sockaddr_in *>(&bound);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&bound);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        bound_length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        bound_length = sizeof *v6;
    } else {
        *error = "not an IP address: " + address;
        return false;
    }
    stub->fd = socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (stub->fd < 0 || bind(stub->fd, reinterpret_cast<sockaddr *>(&bound), bound_length) != 0) {
        *error = "binding the name server to " + address + ":53: " + strerror(errno);
        // Called once the message is built, because close may change errno; it also closes a
        // socket that was created but not bound.
        stop_dns_stub(stub);
        return false;
    }
    stub->stopping = false;
    stub->server = std::thread(serve, stub);
    return true;
}

void set_dns_stub_name(dns_stub *stub, const std::string &name,
                       const std::vector<std::string> &addresses) {
    std::string key = name;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    const std::lock_guard<std::mutex> lock(stub->mutex);
    // Replaces the addresses of this one name; other names stay in the table.
    stub->names[key] = addresses;
}

void set_dns_stub_mode(dns_stub *stub, dns_stub_mode mode) {
    stub->mode = mode;
}

void stop_dns_stub(dns_stub *stub) {
    // The flag must come before the join, which then waits for about one poll interval at most,
    // and the socket is closed only after the thread has stopped using it.
    stub->stopping = true;
    if (stub->server.joinable()) {
        stub->server.join();
    }
    if (stub->fd >= 0) {
        close(stub->fd);
        stub->fd = -1;
    }
}

}  // namespace test_support

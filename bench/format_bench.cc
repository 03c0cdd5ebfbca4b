// SPDX-License-Identifier: MIT
// The logger's formatting (the datagram of one event, as one row call makes
// it, with the heads its destination's setup made) against one sendto of
// the datagram it makes, for a typical event and for a worst case. The send
// goes to a socket on 127.0.0.1 that nobody reads, so the kernel does the
// whole send and then drops the datagram: the cheapest send there is, which
// makes the formatting's share look as large as it can. Beside them, what a
// row pays to pin the destination table against reloads, from 1 and from 8
// threads pinning the same table at once.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cef.h"
#include "header_records.h"
#include "row.h"
#include "syslog_frame.h"
#include "table_in_use.h"
#include "table_loads.h"

namespace bench {

namespace {

constexpr char DESTINATION_LINE[] =
    "type=syslog facility=local5 priority=info host_syslog=radius-01.example.net "
    "app_syslog=mariadb version_zt=1.0 host=127.0.0.1 port=514 namespaces=radius";

struct event {
    std::string name;
    std::vector<std::string> texts;  // key, value, key, value...
    std::vector<const char *> args;
    std::vector<unsigned long> lengths;
};

event make_event(std::string name, std::vector<std::string> texts) {
    event e{std::move(name), std::move(texts), {}, {}};
    for (const std::string &text : e.texts) {
        e.args.push_back(text.data());
        e.lengths.push_back(text.size());
    }
    return e;
}

// Six pairs, about 200 bytes on the wire.
event typical_event() {
    return make_event("radius",
                      {"user", "alice.smith", "mac", "00:11:22:33:44:55", "result", "ok", "nas",
                       "127.0.0.1", "port", "1812", "reason", "accepted by policy"});
}

// Every byte of the values needs an escape, and there is more than fits:
// the event is cut at the buffer's end.
event worst_event() {
    const std::string escaped(600, '\\');
    return make_event("radius", {"a", escaped, "b", escaped});
}

struct headers {
    zt::syslog_header syslog{};
    zt::cef_header cef{};
};

headers make_headers() {
    headers h;
    zt::setup_syslog_header(&h.syslog, DESTINATION_LINE, sizeof DESTINATION_LINE - 1);
    zt::setup_cef_header(&h.cef, DESTINATION_LINE, sizeof DESTINATION_LINE - 1);
    return h;
}

// As a row does it: the frame's head, then the CEF text behind it.
size_t format_event(const headers &h, const event &e, char *datagram) {
    return zt::format_event_datagram(h.cef, h.syslog, "", e.name.data(), e.name.size(),
                                     e.args.data(), e.lengths.data(),
                                     static_cast<int32_t>(e.args.size()), datagram);
}

const event &event_for(int which) {
    static const event TYPICAL = typical_event();
    static const event WORST = worst_event();
    return which == 0 ? TYPICAL : WORST;
}

void format(benchmark::State &state) {
    const headers h = make_headers();
    const event &e = event_for(static_cast<int>(state.range(0)));
    char datagram[zt::EVENT_BUFFER_SIZE];
    size_t size = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        size = format_event(h, e, datagram);
        benchmark::DoNotOptimize(datagram);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void send(benchmark::State &state) {
    const headers h = make_headers();
    const event &e = event_for(static_cast<int>(state.range(0)));
    char datagram[zt::EVENT_BUFFER_SIZE];
    const size_t size = format_event(h, e, datagram);

    const int collector = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (collector < 0 || sender < 0 ||
        bind(collector, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(collector, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        state.SkipWithError("no socket on 127.0.0.1");
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        benchmark::DoNotOptimize(sendto(sender, datagram, size, 0,
                                        reinterpret_cast<const sockaddr *>(&address),
                                        sizeof address));
    }
    state.counters["bytes"] = static_cast<double>(size);
    close(sender);
    close(collector);
}

// One destination in use, loaded as zt_logger_reload() loads it.
bool load_one_destination() {
    char path[] = "/tmp/bench-pin.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    const std::string line = std::string(DESTINATION_LINE) + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    const bool loaded = written && zt::reload_destinations(path) == 1;
    unlink(path);
    return loaded;
}

void pin(benchmark::State &state) {
    static const bool LOADED = load_one_destination();
    if (!LOADED) {
        state.SkipWithError("no destination loaded");
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const zt::table_pin pin = zt::pin_destinations();
        benchmark::DoNotOptimize(pin.table->records);
        zt::unpin_destinations(pin);
    }
}

BENCHMARK(format)->ArgName("worst")->Arg(0)->Arg(1);
BENCHMARK(send)->ArgName("worst")->Arg(0)->Arg(1);
BENCHMARK(pin)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// config_load_probe FILE: loads a logger configuration as the plug-in's
// first load does, prints the table it put in use, releases it as the
// plug-in's unload does and says whether anything was left behind.
// config_load_probe --reload IN_USE NEW: with IN_USE's table in use,
// reloads NEW the way zt_logger_reload() does, prints the table in use
// afterwards, then releases it as the plug-in's unload does. Run under
// liballoc_failure.so with ALLOC_FAILURE_START=manual: only the load itself
// is counted, so the allocations that the C library makes once (name
// service modules, stdio) are made by a warm-up load first and never taken
// for leaks.
//
// Output, one item a line:
//   line <namespaces joined by ","> <host_syslog> <app_syslog> <version_zt> <port>
//   result=<what the first load or the reload returned>
//   allocations=<counted> failed_at=<number or 0>
//   outstanding=<blocks of the load still allocated after the release>
//   descriptors=<open descriptors after the release less those before the load>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "alloc_failure.h"
#include "configuration.h"
#include "files.h"
#include "table_in_use.h"
#include "table_loads.h"

namespace zt {

namespace {

struct interposer {
    void (*arm)(int);
    size_t (*count)();
    size_t (*failed_at)();
    size_t (*outstanding)();
};

bool find_interposer(interposer *found) {
    found->arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "alloc_failure_arm"));
    found->count = reinterpret_cast<size_t (*)()>(dlsym(RTLD_DEFAULT, "alloc_failure_count"));
    found->failed_at =
        reinterpret_cast<size_t (*)()>(dlsym(RTLD_DEFAULT, "alloc_failure_failed_at"));
    found->outstanding =
        reinterpret_cast<size_t (*)()>(dlsym(RTLD_DEFAULT, "alloc_failure_outstanding"));
    return found->arm != nullptr && found->count != nullptr && found->failed_at != nullptr &&
           found->outstanding != nullptr;
}

int port_of(const zt::collector &to) {
    const auto *address = reinterpret_cast<const sockaddr_in *>(&to.addr);
    return ntohs(address->sin_port);
}

// One output line per configuration line: a line's records sit together and
// share its collector.
void print_lines(const zt::destination_table &table) {
    const zt::configuration *records = table.records;
    for (int i = 0; i < table.records_len;) {
        std::string namespaces;
        int end = i;
        for (;
             end < table.records_len && records[end].collector_index == records[i].collector_index;
             ++end) {
            namespaces += (end == i ? "" : ",") + std::string(records[end].namespace_);
        }
        printf("line %s %s %s %s %d\n", namespaces.c_str(), records[i].syslog.host,
               records[i].syslog.app, records[i].cef.version,
               port_of(table.collectors[records[i].collector_index]));
        i = end;
    }
}

void print_table_in_use() {
    const zt::table_pin pin = zt::pin_destinations();
    if (pin.table != nullptr) {
        print_lines(*pin.table);
    }
    zt::unpin_destinations(pin);
}

void print_summary(const interposer &allocator, long long result, int descriptors) {
    printf("result=%lld\n", result);
    printf("allocations=%zu failed_at=%zu\n", allocator.count(), allocator.failed_at());
    printf("outstanding=%zu\n", allocator.outstanding());
    printf("descriptors=%d\n", descriptors);
}

// The release gives back every record, text and socket of the table in
// use, whichever table that is.
int probe_reload(const interposer &allocator, const char *in_use, const char *next) {
    // Warm-up: what the C library sets up once is not the reload's.
    zt::reload_destinations(next);
    zt::reload_destinations(in_use);
    zt::release_destinations();
    const int descriptors_before = test_support::open_descriptor_count();
    zt::reload_destinations(in_use);

    allocator.arm(1);
    const long long result = zt::reload_destinations(next);
    allocator.arm(0);
    print_table_in_use();
    zt::release_destinations();
    print_summary(allocator, result, test_support::open_descriptor_count() - descriptors_before);
    return 0;
}

int run_probe(int argc, char **argv) {
    const bool reload = argc == 4 && std::string(argv[1]) == "--reload";
    if (argc != 2 && !reload) {
        fputs("usage: config_load_probe FILE | --reload IN_USE NEW\n", stderr);
        return 64;
    }
    interposer allocator{};
    if (!find_interposer(&allocator)) {
        fputs("config_load_probe: run it with LD_PRELOAD=liballoc_failure.so\n", stderr);
        return 69;
    }
    if (reload) {
        return probe_reload(allocator, argv[2], argv[3]);
    }
    // Warm-up; the release makes the next load a first load again.
    zt::load_destinations_once(argv[1]);
    zt::release_destinations();

    const int descriptors_before = test_support::open_descriptor_count();
    allocator.arm(1);
    const int result = zt::load_destinations_once(argv[1]);
    allocator.arm(0);
    print_table_in_use();
    zt::release_destinations();
    const int descriptors_after = test_support::open_descriptor_count();

    print_summary(allocator, result, descriptors_after - descriptors_before);
    return 0;
}

}  // namespace
}  // namespace zt

int main(int argc, char **argv) {
    return zt::run_probe(argc, argv);
}

// config_load_probe FILE: loads a logger configuration the way the plug-in
// does, prints what the load kept, releases it and says whether anything
// was left behind. Run under liballoc_failure.so with
// ALLOC_FAILURE_START=manual: only the load itself is counted, so the
// allocations that the C library makes once (name service modules, stdio)
// are made by a warm-up load first and never taken for leaks.
//
// Output, one item a line:
//   line <namespaces joined by ","> <host_syslog> <app_syslog> <version_zt> <port>
//   result=<what loadconfig returned>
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
#include "test_support.h"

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

int port_of(const zt::configuration &record) {
    const auto *address = reinterpret_cast<const sockaddr_in *>(&record.addr);
    return ntohs(address->sin_port);
}

// One output line per configuration line: a line's records sit together and
// share its socket.
void print_lines(const zt::configuration *records, int records_len) {
    for (int i = 0; i < records_len;) {
        std::string namespaces;
        int end = i;
        for (; end < records_len && records[end].socket == records[i].socket; ++end) {
            namespaces += (end == i ? "" : ",") + std::string(records[end].namespace_);
        }
        printf("line %s %s %s %s %d\n", namespaces.c_str(), records[i].syslog.host,
               records[i].syslog.app, records[i].cef.version, port_of(records[i]));
        i = end;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: config_load_probe FILE\n", stderr);
        return 64;
    }
    interposer allocator{};
    if (!find_interposer(&allocator)) {
        fputs("config_load_probe: run it with LD_PRELOAD=liballoc_failure.so\n", stderr);
        return 69;
    }
    zt::configuration *records = nullptr;
    int records_len = 0;
    loadconfig(argv[1], &records_len, &records);
    zt::testing::release_records(records, records_len);
    records = nullptr;
    records_len = 0;

    int descriptors_before = zt::testing::open_descriptor_count();
    allocator.arm(1);
    int result = loadconfig(argv[1], &records_len, &records);
    allocator.arm(0);
    print_lines(records, records_len);
    zt::testing::release_records(records, records_len);
    int descriptors_after = zt::testing::open_descriptor_count();

    printf("result=%d\n", result);
    printf("allocations=%zu failed_at=%zu\n", allocator.count(), allocator.failed_at());
    printf("outstanding=%zu\n", allocator.outstanding());
    printf("descriptors=%d\n", descriptors_after - descriptors_before);
    return 0;
}

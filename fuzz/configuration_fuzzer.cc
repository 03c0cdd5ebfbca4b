// SPDX-License-Identifier: MIT
// The configuration reader on arbitrary file contents: long lines, zero
// bytes, a last line without its newline, thousands of lines. The input is
// the whole file, read by loadconfig from a memory file and laid out as the
// table rows walk. Every record made must be well formed, in the reader's
// records and in the table, and once the table is released every byte and
// every descriptor the load took must be back (the fuzzer's leak check and
// a descriptor count see to both).
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configuration.h"
#include "destination_table.h"

// Fuzzed host names must never reach a name server: every look-up is made
// numeric, so dotted addresses (and service names, from /etc/services)
// still load, and any other name fails at once as an unknown name would.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **results) {
    using resolver = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto REAL_GETADDRINFO =
        reinterpret_cast<resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric{};
    if (hints != nullptr) {
        numeric = *hints;
    }
    numeric.ai_flags |= AI_NUMERICHOST;
    return REAL_GETADDRINFO(node, service, &numeric, results);
}

namespace zt {

namespace {

void fail(const char *what, int index) {
    fprintf(stderr, "configuration fuzzer: record %d: %s\n", index, what);
    abort();
}

// The lowest free descriptor: a socket left open by a dropped line, or by
// the release, takes it.
int lowest_free_descriptor() {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    close(fd);
    return fd;
}

// Each line with n commas after its "namespaces=" makes at most n + 1
// records; counting every comma and line gives a bound that always holds.
size_t most_records(const uint8_t *data, size_t size) {
    size_t bound = 1;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == ',' || data[i] == '\n') {
            bound++;
        }
    }
    return bound;
}

void check_record(const zt::configuration *records, int index) {
    const zt::configuration &record = records[index];
    if (record.namespace_ == nullptr) {
        fail("no namespace", index);
    }
    if (strpbrk(record.namespace_, ",\n") != nullptr) {
        fail("namespace holds a comma or a line end", index);
    }
    if (record.socket < 0 || record.addrlen != sizeof(sockaddr_in) ||
        record.addr.ss_family != AF_INET) {
        fail("destination not an IPv4 socket and address", index);
    }
    if (record.syslog.facility < 0 || record.syslog.facility > 23 || record.syslog.priority < 0 ||
        record.syslog.priority > 7) {
        fail("facility or priority out of range", index);
    }
    if (record.syslog.host == nullptr || record.syslog.app == nullptr ||
        record.syslog.pid != getpid()) {
        fail("syslog header incomplete", index);
    }
    const zt::cef_header &cef = record.cef;
    if (cef.vendor == nullptr || strcmp(cef.vendor, "Vantorel") != 0 || cef.product == nullptr ||
        strcmp(cef.product, "Quorvane") != 0 || cef.version == nullptr ||
        cef.event_class_id == nullptr || cef.event_class_id[0] != '\0' || cef.severity != 0 ||
        cef.cef_version != 0) {
        fail("CEF header incomplete", index);
    }
    if (index == 0 || record.socket == records[index - 1].socket) {
        return;
    }
    // A new line's socket: the lines' records stand together, so no
    // earlier record may hold it.
    for (int earlier = 0; earlier < index; earlier++) {
        if (records[earlier].socket == record.socket) {
            fail("a line's records do not stand together", index);
        }
    }
}

// The file the reader opens: a memory file, rewritten for every input.
const char *file_path(int *fd) {
    static char path[64];
    if (*fd < 0) {
        *fd = memfd_create("mariadb_zt_udf", MFD_CLOEXEC);
        if (*fd < 0) {
            perror("memfd_create");
            abort();
        }
        snprintf(path, sizeof path, "/proc/self/fd/%d", *fd);
    }
    return path;
}

void write_file(int fd, const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0) {
        abort();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) {
            abort();
        }
        done += static_cast<size_t>(wrote);
    }
}

// One input: the whole check.
int check_configuration_file(const uint8_t *data, size_t size) {
    static int fd = -1;
    const char *path = file_path(&fd);
    write_file(fd, data, size);

    const int free_before = lowest_free_descriptor();
    zt::configuration *records = nullptr;
    int records_len = 0;
    zt::loadconfig(path, &records, &records_len);

    if (records_len < 0 || static_cast<size_t>(records_len) > most_records(data, size) ||
        (records_len > 0) != (records != nullptr)) {
        fail("record count out of bounds", records_len);
    }
    for (int i = 0; i < records_len; i++) {
        check_record(records, i);
    }
    zt::destination_table table{};
    if (zt::lay_out_table(records, records_len, &table) != 0 || table.records_len != records_len) {
        fail("the table does not hold the records read", records_len);
    }
    for (int i = 0; i < table.records_len; i++) {
        check_record(table.records, i);
    }
    zt::release_table(&table);
    if (lowest_free_descriptor() != free_before) {
        fail("a descriptor was left open", records_len);
    }
    return 0;
}

}  // namespace
}  // namespace zt

// libFuzzer finds its entry point by name: global, with C linkage.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return zt::check_configuration_file(data, size);
}

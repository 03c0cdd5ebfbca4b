// SPDX-License-Identifier: MIT
// The configuration reader on arbitrary file contents: long lines, zero
// bytes, a last line without its newline, thousands of lines. The input is
// the whole file, read by loadconfig from a memory file and laid out as the
// table rows walk. Every record and collector made must be well formed, in
// the reader's draft and in the table, and once the table is released every
// byte and every descriptor the load took must be back (the fuzzer's leak
// check and a descriptor count see to both). loadconfig resolves numeric
// addresses only: a host name is left waiting for load_table's look-up,
// so fuzzed names never reach a name server.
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

// A ready collector has a socket and an IPv4 or IPv6 address; a waiting
// one has neither, and a host name.
void check_collector(const zt::collector &to, int index) {
    const bool ready = to.state == zt::collector_ready;
    const bool v4 = to.addrlen == sizeof(sockaddr_in) && to.addr.ss_family == AF_INET;
    const bool v6 = to.addrlen == sizeof(sockaddr_in6) && to.addr.ss_family == AF_INET6;
    if (ready ? to.socket < 0 || !(v4 || v6)
              : to.socket != -1 || to.state != zt::collector_waiting) {
        fail("collector neither ready with an address nor waiting", index);
    }
    if (to.host == nullptr || to.host[0] == '\0' || to.port == 0) {
        fail("collector without host or port", index);
    }
}

void check_record(const zt::configuration *records, const zt::collector *collectors,
                  int collectors_len, int index) {
    const zt::configuration &record = records[index];
    if (record.namespace_ == nullptr) {
        fail("no namespace", index);
    }
    if (strpbrk(record.namespace_, ",\n") != nullptr) {
        fail("namespace holds a comma or a line end", index);
    }
    if (record.collector_index < 0 || record.collector_index >= collectors_len) {
        fail("collector out of range", index);
    }
    check_collector(collectors[record.collector_index], index);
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
    // A line's records stand together, in the order of the collectors.
    const int previous = index == 0 ? -1 : records[index - 1].collector_index;
    if (record.collector_index != previous && record.collector_index != previous + 1) {
        fail("a line's records do not stand together", index);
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
    zt::table_draft draft{};
    zt::loadconfig(path, &draft);
    const int records_len = draft.records_len;

    if (records_len < 0 || static_cast<size_t>(records_len) > most_records(data, size) ||
        (records_len > 0) != (draft.records != nullptr) || draft.collectors_len > records_len ||
        (records_len > 0) != (draft.collectors_len > 0)) {
        fail("record count out of bounds", records_len);
    }
    for (int i = 0; i < records_len; i++) {
        check_record(draft.records, draft.collectors, draft.collectors_len, i);
    }
    zt::destination_table table{};
    if (zt::lay_out_table(&draft, &table) != 0 || table.records_len != records_len) {
        fail("the table does not hold the records read", records_len);
    }
    for (int i = 0; i < table.records_len; i++) {
        check_record(table.records, table.collectors, table.collectors_len, i);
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

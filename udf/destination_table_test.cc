// SPDX-License-Identifier: MIT
#include "destination_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "udf_helpers.h"

namespace zt {
namespace {

using testing::temporary_file;

const std::string KEYS =
    "type=syslog facility=local5 priority=info app_syslog=mariadb host=127.0.0.1 port=5514";

// True when the `length` bytes at `text` lie inside the table's block.
bool in_block(const destination_table &table, const void *text, size_t length) {
    const auto *start = reinterpret_cast<const char *>(table.records);
    const auto *at = static_cast<const char *>(text);
    return at >= start && at + length <= start + malloc_usable_size(table.records);
}

// Every text a row or the formatters read lies in the one block, the
// records of a line share one copy of its texts, and the table holds the
// lines' sockets.
TEST(lay_out_table, one_block_holds_the_records_and_every_text_they_point_to) {
    // The second line's frame head is cut to a datagram, and its CEF head is
    // too long to be made once.
    const std::string long_host(1100, 'h');
    const temporary_file file(KEYS + " host_syslog=db1 version_zt=1.0 namespaces=radius,,dhcp\n" +
                              KEYS + " host_syslog=" + long_host + " version_zt=" +
                              std::string(1100, 'v') + " namespaces=acct\n" + KEYS +
                              " host_syslog=db3 version_zt=3 timestamp=rfc3164 namespaces=last\n");
    destination_table table{};
    ASSERT_EQ(load_table(file.path.c_str(), &table), 0);
    ASSERT_EQ(table.records_len, 5);
    EXPECT_EQ(testing::namespaces_of(table.records, table.records_len),
              (std::vector<std::string>{"radius", "", "dhcp", "acct", "last"}));
    for (int i = 0; i < table.records_len; i++) {
        const configuration &record = table.records[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_TRUE(in_block(table, record.namespace_, strlen(record.namespace_) + 1));
        EXPECT_TRUE(in_block(table, record.syslog.host, strlen(record.syslog.host) + 1));
        EXPECT_TRUE(in_block(table, record.syslog.app, strlen(record.syslog.app) + 1));
        EXPECT_TRUE(in_block(table, record.syslog.frame_head, record.syslog.frame_head_length));
        EXPECT_TRUE(in_block(table, record.cef.vendor, strlen(record.cef.vendor) + 1));
        EXPECT_TRUE(in_block(table, record.cef.product, strlen(record.cef.product) + 1));
        EXPECT_TRUE(in_block(table, record.cef.version, strlen(record.cef.version) + 1));
        if (record.cef.head != nullptr) {
            EXPECT_TRUE(in_block(table, record.cef.head, record.cef.head_length));
        }
        const collector &to = table.collectors[record.collector_index];
        EXPECT_TRUE(in_block(table, &to, sizeof to));
        EXPECT_TRUE(in_block(table, to.host, strlen(to.host) + 1));
        EXPECT_NE(fcntl(to.socket, F_GETFD), -1);
    }
    ASSERT_EQ(table.collectors_len, 3);
    EXPECT_EQ(table.collectors[2].line_number, 3);
    // The counters' runs start on cache lines of their own.
    ASSERT_NE(table.counters, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.counters) % 64, 0U);
    EXPECT_EQ(table.counter_stride * sizeof(line_counters) % 64, 0U);
    EXPECT_GE(table.counter_stride, 3U);
    const configuration *records = table.records;
    EXPECT_STREQ(records[0].syslog.host, "db1");
    EXPECT_EQ(std::string(records[0].cef.head, records[0].cef.head_length),
              "CEF:0|Vantorel|Quorvane|1.0||");
    EXPECT_EQ(std::string(records[0].syslog.frame_head, records[0].syslog.frame_head_length),
              "<174> db1 mariadb[" + std::to_string(getpid()) + "]: ");
    // The records of a line share its collector and one copy of its texts.
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(records[i].collector_index, records[0].collector_index);
        EXPECT_EQ(records[i].syslog.host, records[0].syslog.host);
        EXPECT_EQ(records[i].syslog.frame_head, records[0].syslog.frame_head);
        EXPECT_EQ(records[i].cef.head, records[0].cef.head);
        EXPECT_EQ(records[i].cef.version, records[0].cef.version);
    }
    // A head too long to be made once is left to the formatter, as the
    // setup left it; every other text is there whole.
    EXPECT_EQ(records[3].cef.head, nullptr);
    EXPECT_EQ(std::string(records[3].syslog.host), long_host);
    EXPECT_EQ(std::string(records[3].cef.version), std::string(1100, 'v'));
    EXPECT_NE(records[3].collector_index, records[0].collector_index);
    EXPECT_TRUE(records[4].rfc3164_timestamp);
    EXPECT_STREQ(records[4].syslog.host, "db3");

    const int sockets[] = {table.collectors[0].socket, table.collectors[1].socket,
                           table.collectors[2].socket};
    release_table(&table);
    EXPECT_EQ(table.records, nullptr);
    EXPECT_EQ(table.records_len, 0);
    for (const int socket : sockets) {
        EXPECT_EQ(fcntl(socket, F_GETFD), -1) << "socket " << socket << " left open";
    }
}

// A file without destinations makes an empty table that holds nothing but
// the list of the lines it did not use.
TEST(lay_out_table, no_records_make_an_empty_table) {
    const temporary_file file("# nothing\n" + KEYS + " host_syslog=h version_zt=1\n");
    destination_table table{};
    ASSERT_EQ(load_table(file.path.c_str(), &table), 0);
    EXPECT_EQ(table.records, nullptr);
    EXPECT_EQ(table.records_len, 0);
    EXPECT_EQ(table.collectors_len, 0);
    EXPECT_EQ(table.counters, nullptr);
    ASSERT_EQ(table.dropped_len, 1);
    EXPECT_EQ(table.dropped[0].line_number, 2);
    EXPECT_GT(table.loaded_at, 0);
    release_table(&table);

    destination_table missing{};
    EXPECT_EQ(load_table("/tmp/zt_udf_test_no_such_file", &missing), -ENOENT);
    EXPECT_EQ(missing.records, nullptr);
    EXPECT_EQ(missing.load_result, -ENOENT);
    release_table(&missing);
}

// Loading and releasing tables gives back every socket and every byte.
TEST(lay_out_table, release_gives_back_sockets_and_memory) {
    const temporary_file file(KEYS + " host_syslog=a version_zt=1 namespaces=radius,dhcp\n" + KEYS +
                              " host_syslog=b version_zt=2 namespaces=x\n");
    // The C library sets up a few things of its own in the first loads.
    for (int i = 0; i < 100; i++) {
        destination_table warm_up{};
        ASSERT_EQ(load_table(file.path.c_str(), &warm_up), 0);
        release_table(&warm_up);
    }
    const int descriptors = testing::open_descriptor_count();
    const size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 1000; i++) {
        destination_table table{};
        ASSERT_EQ(load_table(file.path.c_str(), &table), 0);
        ASSERT_EQ(table.records_len, 3);
        release_table(&table);
    }
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
    EXPECT_LE(mallinfo2().uordblks, heap + 256);
}

}  // namespace
}  // namespace zt

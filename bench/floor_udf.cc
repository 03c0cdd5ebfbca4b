// SPDX-License-Identifier: MIT
// The floor of zt_logger inside the database server: a user-defined
// function taking the same arguments as text, that sends one fixed datagram
// per row with one sendto and does nothing else.
//
//   SELECT zt_floor_target(PORT, SIZE)    once: 127.0.0.1:PORT, SIZE bytes
//   SELECT zt_floor(...)                  per row, any odd number of arguments
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "udf_abi.h"

namespace bench {

namespace {

constexpr size_t DATAGRAM_CAPACITY = 1024;

struct target {
    int fd;
    sockaddr_in address;
    size_t size;
    char datagram[DATAGRAM_CAPACITY];
};

// Written by one zt_floor_target call before any zt_floor statement runs;
// the flag publishes it to the server's other threads.
target floor_target;
std::atomic<bool> floor_target_ready{false};

}  // namespace
}  // namespace bench

// The entry points the server looks up by name: global, with C linkage.
extern "C" {

my_bool zt_floor_target_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (args->arg_count != 2) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "%s", "zt_floor_target(port, size)");
        return 1;
    }
    args->arg_type[0] = INT_RESULT;
    args->arg_type[1] = INT_RESULT;
    initid->maybe_null = 0;
    return 0;
}

long long zt_floor_target(UDF_INIT *, UDF_ARGS *args, char *is_null, char *error) {
    *is_null = 0;
    *error = 0;
    const long long port = *reinterpret_cast<long long *>(args->args[0]);
    const long long size = *reinterpret_cast<long long *>(args->args[1]);
    if (bench::floor_target_ready.load() || port <= 0 || port > 65535 || size <= 0 ||
        size > static_cast<long long>(bench::DATAGRAM_CAPACITY)) {
        return -1;
    }
    bench::floor_target.fd = socket(AF_INET, SOCK_DGRAM, 0);
    bench::floor_target.address.sin_family = AF_INET;
    bench::floor_target.address.sin_port = htons(static_cast<uint16_t>(port));
    bench::floor_target.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bench::floor_target.size = static_cast<size_t>(size);
    memset(bench::floor_target.datagram, 'x', sizeof bench::floor_target.datagram);
    bench::floor_target_ready.store(true);
    return 0;
}

void zt_floor_target_deinit(UDF_INIT *) {}

// The same requests to the server as zt_logger's init: every argument as
// text, never NULL, never folded into a constant.
my_bool zt_floor_init(UDF_INIT *initid, UDF_ARGS *args, char *) {
    for (unsigned int i = 0; i < args->arg_count; i++) {
        args->arg_type[i] = STRING_RESULT;
    }
    initid->maybe_null = 0;
    initid->const_item = 0;
    return 0;
}

long long zt_floor(UDF_INIT *, UDF_ARGS *, char *is_null, char *error) {
    *is_null = 0;
    *error = 0;
    if (bench::floor_target_ready.load(std::memory_order_acquire)) {
        sendto(bench::floor_target.fd, bench::floor_target.datagram, bench::floor_target.size, 0,
               reinterpret_cast<const sockaddr *>(&bench::floor_target.address),
               sizeof bench::floor_target.address);
    }
    return 0;
}

void zt_floor_deinit(UDF_INIT *) {}

}  // extern "C"

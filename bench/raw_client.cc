// SPDX-License-Identifier: MIT
// The physical floor of one relay run: a statically linked program that
// writes the same HTTP request to a socket and prints the reply body. No
// libraries to load, no JSON object, no HTTP library. Exits 0 on a 200.
//
//   bench_raw_client PORT USERNAME CHALLENGE NT_RESPONSE   (API on 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc != 5) {
        fputs("usage: bench_raw_client PORT USERNAME CHALLENGE NT_RESPONSE\n", stderr);
        return 64;
    }
    // The same text cJSON's formatted printer makes.
    char body[512];
    const int body_length = snprintf(body, sizeof body,
                                     "{\n\t\"request-nt-key\":\ttrue,\n\t\"username\":\t\"%s\",\n"
                                     "\t\"challenge\":\t\"%s\",\n\t\"nt-response\":\t\"%s\"\n}",
                                     argv[2], argv[3], argv[4]);
    char request[1024];
    const int request_length = snprintf(request, sizeof request,
                                        "POST /ntlm/auth HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n"
                                        "Accept: */*\r\nContent-Type: application/json\r\n"
                                        "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                                        argv[1], body_length, body);
    sockaddr_in api{};
    api.sin_family = AF_INET;
    api.sin_port = htons(static_cast<uint16_t>(strtol(argv[1], nullptr, 10)));
    inet_pton(AF_INET, "127.0.0.1", &api.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&api), sizeof api) != 0 ||
        !write_all(fd, request, static_cast<size_t>(request_length))) {
        return 2;
    }
    char reply[8192];
    size_t size = 0;
    ssize_t n = 0;
    while (size < sizeof reply - 1 && (n = read(fd, reply + size, sizeof reply - 1 - size)) > 0) {
        size += static_cast<size_t>(n);
    }
    reply[size] = '\0';
    close(fd);
    const char *end_of_head = strstr(reply, "\r\n\r\n");
    if (end_of_head == nullptr) {
        return 2;
    }
    printf("%s\n", end_of_head + 4);
    return strncmp(reply, "HTTP/1.1 200 ", 13) == 0 ? 0 : 1;
}

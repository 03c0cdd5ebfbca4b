// SPDX-License-Identifier: MIT
#include "stub_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace belquin {

namespace {

// Plays a scripted HTTP server on a loopback socket from one background thread, so that a client
// can be tested against good, slow, broken and endless replies. The thread accepts a connection,
// reads and records its request, looks up the reply by path, plays it and closes the connection
// before it accepts the next one. The mutex guards the list of requests, while two atomic flags
// carry the test's signals to stop and to release held replies. The replies must be in place
// before the start, since the thread reads them from then on. Waits on the client are cut into
// short polls so that a stop is noticed soon.
constexpr int POLL_INTERVAL_MS = 50;
// Limits each wait for more bytes, not the whole request: a client that keeps sending a little
// within every 5 seconds is read to the end.
constexpr int REQUEST_READ_LIMIT_MS = 5000;

// Waits until fd is readable; gives up when the server stops or the limit
// passes.
bool wait_readable(stub_api *api, int fd, int limit_ms) {
    // Time is counted in poll slices, not by a clock: 5000 ms makes at most 100 polls, and a limit
    // of 50 ms makes exactly one.
    for (int waited = 0; waited < limit_ms && !api->stopping; waited += POLL_INTERVAL_MS) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        // A closed or failed connection also makes poll return more than 0, so true does not
        // promise data; the recv that follows tells the cases apart.
        if (poll(&p, 1, POLL_INTERVAL_MS) > 0) {
            return true;
        }
    }
    return false;
}

// Appends what one recv gives, at most 4096 bytes. On a timeout, a stop, an error or the client's
// close it returns false and leaves the data as it was.
bool read_more(stub_api *api, int fd, std::string *data) {
    if (!wait_readable(api, fd, REQUEST_READ_LIMIT_MS)) {
        return false;
    }
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    data->append(buffer, static_cast<size_t>(n));
    return true;
}

void parse_head(const std::string &head, recorded_request *request) {
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t first_space = request_line.find(' ');
    size_t second_space = request_line.find(' ', first_space + 1);
    request->method = request_line.substr(0, first_space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path starts at 4 and has 6 - 3 - 1 =
    // 2 characters. A query string stays part of the path.
    request->path = request_line.substr(first_space + 1, second_space - first_space - 1);
    size_t start = line_end + 2;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        // The caller cuts the head before its empty line, so the last header has no line end of
        // its own and runs to the end of the text.
        if (end == std::string::npos) {
            end = head.size();
        }
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Spaces after the colon are dropped, and a value of nothing but spaces becomes empty.
            // Repeated headers are all kept, in the order they came.
            size_t value_start = line.find_first_not_of(' ', colon + 1);
            std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
            request->headers.emplace_back(line.substr(0, colon), value);
        }
        start = end + 2;
    }
}

// Reads one request: head up to the empty line, then Content-Length bytes.
bool read_request(stub_api *api, int fd, recorded_request *request) {
    std::string data;
    size_t head_end = std::string::npos;
    // The whole text is searched again after each read, so an empty line split between two reads
    // is still found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(api, fd, &data)) {
            return false;
        }
    }
    parse_head(data.substr(0, head_end), request);
    // Without the header the value is "", which strtoul turns into 0, so no body is waited for.
    size_t body_length = strtoul(header_value(*request, "Content-Length").c_str(), nullptr, 10);
    // The read that completed the head may have brought part of the body along; those bytes must
    // be kept, as they will not arrive again.
    std::string body = data.substr(head_end + 4);
    while (body.size() < body_length) {
        if (!read_more(api, fd, &body)) {
            return false;
        }
    }
    request->body = body;
    return true;
}

bool send_all(int fd, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // client that has left into an error; otherwise SIGPIPE could end the whole test process.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The length is passed apart from the reply so that a caller can announce something other than
// what it sends.
std::string reply_head(const stub_reply &reply, unsigned long long content_length) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n";
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
    head += "Connection: close\r\n";
    if (!reply.location.empty()) {
        head += "Location: " + reply.location + "\r\n";
    }
    return head + "\r\n";
}

// Holds the connection until the client gives up or the server stops.
void wait_for_client_to_leave(stub_api *api, int fd) {
    std::string ignored;
    while (!api->stopping) {
        // Whatever the client still sends is read and dropped; only its close or an error ends the
        // wait. The short limit brings the loop back to the stop flag after each poll.
        if (wait_readable(api, fd, POLL_INTERVAL_MS) && !read_more(api, fd, &ignored)) {
            return;
        }
    }
}

std::string chunked_head(const stub_reply &reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n";
    return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// A body of 16 bytes goes out as chunks of 7, 7 and 2 bytes, then the zero-size chunk that ends
// it. An empty body is that last chunk alone.
std::string in_chunks(const std::string &body) {
    constexpr size_t CHUNK_SIZE = 7;
    char size_line[32];
    std::string encoded;
    for (size_t at = 0; at < body.size(); at += CHUNK_SIZE) {
        std::string chunk = body.substr(at, CHUNK_SIZE);
        snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
        encoded += size_line + chunk + "\r\n";
    }
    return encoded + "0\r\n\r\n";
}

// Each byte depends only on its offset in the whole body, so pieces of any size join up to the
// same text. Offsets 0, 1 and 2 give 'a', 'h' and 'o'. The first term alone would repeat every 26
// bytes; the second shifts the pattern by one letter every 4096 bytes, so offset 4096 gives 'v'.
void fill_generated(unsigned long long offset, std::string *piece) {
    for (size_t i = 0; i < piece->size(); ++i) {
        unsigned long long at = offset + i;
        (*piece)[i] = static_cast<char>('a' + (at * 7 + at / 4096) % 26);
    }
}

constexpr size_t GENERATED_PIECE_SIZE = 16384;

// Sends bytes [0, size) of the generated body, in chunks when chunked;
// stops when the client leaves or the server stops.
void send_generated(stub_api *api, int fd, unsigned long long size, bool chunked) {
    std::string piece;
    for (unsigned long long at = 0; at < size && !api->stopping; at += piece.size()) {
        // The last piece is cut to what is left: 40000 bytes go out as 16384, 16384 and 7232. The
        // loop then advances by the size just sent.
        piece.resize(
            static_cast<size_t>(std::min<unsigned long long>(GENERATED_PIECE_SIZE, size - at)));
        fill_generated(at, &piece);
        char size_line[32];
        // Chunk sizes are hexadecimal: a full piece is announced as "4000".
        snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        if (!send_all(fd, chunked ? size_line + piece + "\r\n" : piece)) {
            return;
        }
    }
    if (chunked) {
        send_all(fd, "0\r\n\r\n");
    }
}

// The empty line that would end the head is never sent, so the client keeps reading headers, 1012
// bytes a line.
void send_endless_headers(stub_api *api, int fd, const stub_reply &reply) {
    std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    if (!send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n")) {
        return;
    }
    while (!api->stopping && send_all(fd, line)) {
    }
}

// A close with a zero linger time sends RST instead of FIN: the client sees
// the connection reset, not an orderly end.
void reset_connection(int fd) {
    struct linger abort_on_close {
        1, 0
    };
    // This only arms the reset; it happens when serve closes the descriptor.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// The generated bodies: framed by Content-Length, by chunks, or by the
// end of the connection.
bool answer_generated(stub_api *api, int fd, const stub_reply &reply) {
    if (reply.generated_bytes == 0) {
        return false;
    }
    switch (reply.kind) {
        case reply_kind::respond:
            if (send_all(fd, reply_head(reply, reply.generated_bytes))) {
                send_generated(api, fd, reply.generated_bytes, false);
            }
            return true;
        case reply_kind::chunked:
            if (send_all(fd, chunked_head(reply))) {
                send_generated(api, fd, reply.generated_bytes, true);
            }
            return true;
        case reply_kind::http_1_0:
            if (send_all(fd, "HTTP/1.0 " + std::to_string(reply.status) + " Stub\r\n\r\n")) {
                send_generated(api, fd, reply.generated_bytes, false);
            }
            return true;
        default:
            return false;
    }
}

void answer(stub_api *api, int fd, const stub_reply &reply) {
    if (answer_generated(api, fd, reply)) {
        return;
    }
    switch (reply.kind) {
        case reply_kind::respond:
            send_all(fd, reply_head(reply, reply.body.size()) + reply.body);
            break;
        case reply_kind::held:
            // This holds up the only serving thread, so later connections wait in the listen queue
            // meanwhile.
            while (!api->released && !api->stopping) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            send_all(fd, reply_head(reply, reply.body.size()) + reply.body);
            break;
        case reply_kind::silent:
            wait_for_client_to_leave(api, fd);
            break;
        case reply_kind::slow_body:
            // At most 20 of the 100 announced bytes are sent, over about 8 seconds, so the body
            // never completes.
            send_all(fd, reply_head(reply, 100));
            for (int i = 0; i < 20 && !api->stopping; ++i) {
                if (!send_all(fd, "x")) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            break;
        case reply_kind::truncated_body:
            // The close in serve then comes 100 bytes before the announced end.
            send_all(fd, reply_head(reply, reply.body.size() + 100) + reply.body);
            break;
        case reply_kind::reset_mid_body:
            send_all(fd, reply_head(reply, reply.body.size()) +
                             reply.body.substr(0, reply.body.size() / 2));
            // Let the half arrive before the reset.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            reset_connection(fd);
            break;
        case reply_kind::headers_only:
            send_all(fd, reply_head(reply, reply.body.size()));
            wait_for_client_to_leave(api, fd);
            break;
        case reply_kind::chunked:
            send_all(fd, chunked_head(reply) + in_chunks(reply.body));
            break;
        case reply_kind::http_1_0:
            send_all(fd, "HTTP/1.0 " + std::to_string(reply.status) + " Stub\r\n\r\n" + reply.body);
            break;
        case reply_kind::endless_body:
            // The shift needs the 64-bit type, as 2 to the power of 32 does not fit in 32 bits.
            if (send_all(fd, reply_head(reply, 1ULL << 32U))) {
                send_generated(api, fd, ENDLESS, false);
            }
            break;
        case reply_kind::endless_headers:
            send_endless_headers(api, fd, reply);
            break;
        case reply_kind::raw:
            send_all(fd, reply.body);
            break;
    }
}

void serve_connection(stub_api *api, int fd) {
    recorded_request request;
    // A connection that breaks off or times out before its request is complete gets no reply and
    // is not recorded, though serve has counted it.
    if (!read_request(api, fd, &request)) {
        return;
    }
    stub_reply reply;
    {
        // The lock ends before the answer, which may last for seconds; a test can read the
        // requests while a reply is still held. Recording first means that a client with its reply
        // in hand finds its request in the list.
        std::lock_guard<std::mutex> lock(api->mutex);
        api->requests.push_back(request);
        auto found = api->replies.find(request.path);
        if (found != api->replies.end()) {
            reply = found->second;
        } else {
            reply.status = 404;
        }
    }
    answer(api, fd, reply);
}

void serve(stub_api *api) {
    while (!api->stopping) {
        struct pollfd p {
            api->listen_fd, POLLIN, 0
        };
        if (poll(&p, 1, POLL_INTERVAL_MS) <= 0) {
            continue;
        }
        // Close-on-exec keeps a program started by the test from inheriting the connection and
        // holding it open after the close below.
        int fd = accept4(api->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            api->connections++;
            serve_connection(api, fd);
            close(fd);
        }
    }
}

}  // namespace

bool stub_api_start(stub_api *api) {
    struct sockaddr_storage address {};
    socklen_t length = 0;
    // Any address other than "::1" means 127.0.0.1.
    if (api->address == "::1") {
        auto *six = reinterpret_cast<struct sockaddr_in6 *>(&address);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_loopback;
        six->sin6_port = htons(static_cast<uint16_t>(api->port));
        length = sizeof *six;
    } else {
        auto *four = reinterpret_cast<struct sockaddr_in *>(&address);
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        four->sin_port = htons(static_cast<uint16_t>(api->port));
        length = sizeof *four;
    }
    api->listen_fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A given port may still hold the connections of the server before.
    const int reuse = 1;
    // The order matters: the reuse option counts only if set before bind, and a port chosen by the
    // kernel can be read back only after it. On failure the descriptor stays in the struct, where
    // stub_api_stop closes it.
    if (api->listen_fd < 0 ||
        setsockopt(api->listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(api->listen_fd, reinterpret_cast<struct sockaddr *>(&address), length) != 0 ||
        listen(api->listen_fd, 8) != 0 ||
        getsockname(api->listen_fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        return false;
    }
    api->port = address.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&address)->sin6_port)
                    : ntohs(reinterpret_cast<struct sockaddr_in *>(&address)->sin_port);
    // The thread starts last because it reads the listening descriptor without a lock.
    api->thread = std::thread(serve, api);
    return true;
}

// The thread is joined before the socket is closed, so it never polls a closed descriptor. A
// second call finds nothing left to do.
void stub_api_stop(stub_api *api) {
    api->stopping = true;
    if (api->thread.joinable()) {
        api->thread.join();
    }
    if (api->listen_fd >= 0) {
        close(api->listen_fd);
        api->listen_fd = -1;
    }
}

std::vector<recorded_request> stub_api_requests(stub_api *api) {
    std::lock_guard<std::mutex> lock(api->mutex);
    return api->requests;
}

void stub_api_release(stub_api *api) {
    // The flag stays set, so held replies asked for later go out without waiting.
    api->released = true;
}

bool stub_api_wait_for_requests(stub_api *api, size_t count, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (stub_api_requests(api).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look catches a request that came during the last sleep; with a limit of 0 it is the
    // only look.
    return stub_api_requests(api).size() >= count;
}

std::string generated_body(size_t size) {
    std::string body(size, '\0');
    fill_generated(0, &body);
    return body;
}

std::string header_value(const recorded_request &request, const std::string &name) {
    for (const auto &[key, value] : request.headers) {
        // The first match wins, and a missing header cannot be told from an empty one.
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return "";
}

}  // namespace belquin

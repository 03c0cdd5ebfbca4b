// SPDX-License-Identifier: MIT
// A stand-in for the NTLM auth API on 127.0.0.1 (or ::1): it records every request
// and answers each path the way a test asks, or slowly, or not at all.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace belquin {

enum class reply_kind {
    respond,          // status, headers and the whole body
    silent,           // reads the request, never answers
    slow_body,        // headers at once, then one body byte every 400 ms
    truncated_body,   // announces more body than it sends, then closes
    endless_body,     // announces 4 GiB and streams until the client leaves
    reset_mid_body,   // sends half the body, then resets the connection
    headers_only,     // sends the head, then holds the connection without a body
    chunked,          // sends the body in chunks of 7 bytes (Transfer-Encoding)
    http_1_0,         // an HTTP/1.0 reply without Content-Length, ended by close
    held,             // answers like respond once the test calls stub_api_release
    endless_headers,  // sends header lines until the client leaves
    raw,              // sends `body` as the whole reply, as it is, then closes
};

// A generated body without end: respond cannot announce it, chunked and
// http_1_0 stream it until the client leaves.
inline constexpr unsigned long long ENDLESS = ~0ULL;

struct stub_reply {
    reply_kind kind = reply_kind::respond;
    int status = 200;
    std::string body;
    std::string location;  // sent as a Location header when not empty
    // > 0: in place of `body`, that many bytes of generated_body(), made as
    // they are sent (respond, chunked and http_1_0), so the stand-in holds
    // none of it.
    unsigned long long generated_bytes = 0;
};

struct recorded_request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct stub_api {
    std::string address = "127.0.0.1";  // or "::1"; set before start
    int listen_fd = -1;
    int port = 0;                     // 0: one of the kernel's choice; set by stub_api_start
    std::atomic<int> connections{0};  // accepted, whether a request came or not
    std::map<std::string, stub_reply> replies;  // by path; set before start
    std::mutex mutex;
    std::vector<recorded_request> requests;
    std::atomic<bool> stopping{false};
    std::atomic<bool> released{false};
    std::thread thread;
};

// Listens on `port` of its address (an ephemeral one for 0) and serves in a
// thread. Returns false if the socket could not be set up.
bool stub_api_start(stub_api *api);
void stub_api_stop(stub_api *api);
std::vector<recorded_request> stub_api_requests(stub_api *api);

// Lets held replies go out.
void stub_api_release(stub_api *api);

// Waits up to limit_ms until the API has recorded count requests.
bool stub_api_wait_for_requests(stub_api *api, size_t count, int limit_ms);

// The first `size` bytes of the body that generated_bytes stands for. Its
// bytes vary along the body, so a lost or repeated piece changes them.
std::string generated_body(size_t size);

// The value of the first header with that name (case-insensitive), or "".
std::string header_value(const recorded_request &request, const std::string &name);

}  // namespace belquin

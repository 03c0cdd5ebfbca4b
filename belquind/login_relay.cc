// SPDX-License-Identifier: MIT
#include "login_relay.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "outcome.h"
#include "report.h"
#include "request_body.h"
#include "socket_io.h"
#include "transfer.h"

namespace belquind {

namespace {

// A kept connection idle for longer is not used again: servers close idle
// connections after a few seconds (Apache after 5, the stand-in API too),
// and a request sent just as the server closes would fail the login.
constexpr long MAX_IDLE_CONNECTION_SECONDS = 4;
constexpr long WARM_UP_MS = 200;

// Appends one element to the block; the block has room for the longest
// login (two 255-byte names and 2 x 256 hex digits of response are cut to
// what fits, which no MS-CHAP login reaches).
void add_text(pass_through *out, size_t *used, const char *prefix, const char *value) {
    char *text = out->texts + *used;
    int length = snprintf(text, sizeof out->texts - *used, "%s%s", prefix, value);
    if (length < 0) {
        return;
    }
    size_t taken = static_cast<size_t>(length) + 1;
    *used += taken < sizeof out->texts - *used ? taken : sizeof out->texts - *used;
    out->vector[out->count++] = text;
}

void add_hex(pass_through *out, size_t *used, const char *prefix, const uint8_t *bytes,
             size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    char hex[2 * NT_RESPONSE_FIELD + 1];
    for (size_t i = 0; i < size; ++i) {
        hex[2 * i] = DIGITS[bytes[i] >> 4U];
        hex[2 * i + 1] = DIGITS[bytes[i] & 0xfU];
    }
    hex[2 * size] = '\0';
    add_text(out, used, prefix, hex);
    explicit_bzero(hex, sizeof hex);
}

CURL *handle_for_login(login_channel *channel) {
    if (channel->http == nullptr) {
        channel->http = curl_easy_init();
    }
    return channel->http;
}

// The statsd collector's address as of the last STATSD_RESOLVE_SECONDS: a
// name is looked up at most that often, not for every login. A look-up is
// waited for (within the reports' budget) only by the login that starts it
// while there is no address yet; otherwise it runs beside the logins, which
// keep the address they had until it ends. False while it does not resolve.
bool statsd_destination_of(login_channel *channel, const belquin::arguments &args) {
    const int64_t now = monotonic_ms();
    bool started = false;
    if (channel->statsd_lookup == nullptr && now >= channel->statsd_resolve_after_ms) {
        channel->statsd_resolve_after_ms = now + STATSD_RESOLVE_SECONDS * 1000;
        channel->statsd_lookup = belquin::start_statsd_lookup(args);
        started = true;
        if (channel->statsd_lookup == nullptr) {
            // A numeric host, or a look-up that could not start.
            channel->statsd_resolved =
                belquin::resolve_statsd_destination(args, nullptr, belquin::report_deadline(),
                                                    &channel->statsd) == 0;
            return channel->statsd_resolved;
        }
    }
    if (channel->statsd_lookup != nullptr) {
        struct timespec now_time {};
        clock_gettime(CLOCK_MONOTONIC, &now_time);
        belquin::statsd_destination found{};
        const bool wait = started && !channel->statsd_resolved;
        int error = belquin::poll_statsd_lookup(
            &channel->statsd_lookup, wait ? belquin::report_deadline() : now_time, &found);
        if (error != EAI_INPROGRESS) {
            channel->statsd_resolved = error == 0;
            channel->statsd = error == 0 ? found : channel->statsd;
        }
    }
    return channel->statsd_resolved;
}

// The transfer on the kept handle; the reply body lands in buffer.
CURLcode post_login(CURL *curl, belquin::response_buffer *buffer, const belquin::arguments &args,
                    const char *body, long *http_status) {
    belquin::post_options options{};
    belquin::set_post_options(curl, buffer, args, body, &options);
    // Many logins run at once: libcurl must not use signals for its time
    // bounds (its resolver runs in a thread of its own).
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, MAX_IDLE_CONNECTION_SECONDS);
    // (The post's options leave a name look-up still blocked when the time
    // is up to finish in its own thread, CURLOPT_QUICK_EXIT: each connection
    // starts at most one per bound, so they stay few.)
    CURLcode error = belquin::perform_post_transfer(curl, &options);
    belquin::release_post_options(&options);
    *http_status = 0;
    if (error == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, http_status);
    }
    // The handle keeps its connection, not this login's body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    return error;
}

belquin::outcome outcome_of(CURLcode error, long http_status) {
    return error != CURLE_OK ? belquin::classify_transfer_error(error)
                             : belquin::classify_response_code(http_status);
}

}  // namespace

void start_tls_library_before_sessions() {
    // libcurl makes the TLS connection filter once the TCP connection
    // stands: a listener of this process's own, which never answers the
    // handshake, lets it get that far and no further.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    CURL *curl = curl_easy_init();
    if (listener >= 0 && curl != nullptr &&
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        char url[64];
        snprintf(url, sizeof url, "https://127.0.0.1:%u/", ntohs(address.sin_port));
        curl_easy_setopt(curl, CURLOPT_URL, url);
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, WARM_UP_MS);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_perform(curl);
    }
    curl_easy_cleanup(curl);
    if (listener >= 0) {
        close(listener);
    }
}

void make_pass_through(const crap_login &login, pass_through *out) {
    out->count = 0;
    size_t used = 0;
    add_text(out, &used, "", "--");
    add_text(out, &used, "--request-nt-key", "");
    add_text(out, &used, "--username=", login.user);
    if (login.domain[0] != '\0') {
        add_text(out, &used, "--domain=", login.domain);
    }
    add_hex(out, &used, "--challenge=", login.challenge, CHALLENGE_BYTES);
    add_hex(out, &used, "--nt-response=", login.nt_response, login.nt_response_length);
}

void relay_login(login_channel *channel, const crap_login &login, const belquin::arguments &args,
                 login_verdict *verdict) {
    struct timeval start = belquin::monotonic_now();
    pass_through arguments{};
    make_pass_through(login, &arguments);
    belquin::split_arguments split{arguments.count, arguments.vector};

    cJSON *object = belquin::build_request_object(split, args.connector_id);
    char *body = object != nullptr ? cJSON_Print(object) : nullptr;
    char *log_head =
        args.log != 0 ? belquin::result_line_head(split.count, split.vector, args) : nullptr;
    CURL *curl = body != nullptr ? handle_for_login(channel) : nullptr;

    belquin::outcome result{};
    if (curl == nullptr) {
        // No body or no handle: nothing was sent, and the client is not
        // told the password was wrong.
        verdict->kind = verdict_kind::hang_up;
        result = belquin::no_transfer_handle();
    } else {
        belquin::response_buffer reply{};
        belquin::response_buffer_init(&reply);
        long http_status = 0;
        CURLcode error = post_login(curl, &reply, args, body, &http_status);
        verdict_from_reply(error, http_status, reply.memory != nullptr ? reply.memory : "",
                           verdict);
        result = outcome_of(error, http_status);
        belquin::response_buffer_release(&reply);
    }
    cJSON_free(body);
    cJSON_Delete(object);
    explicit_bzero(&arguments, sizeof arguments);

    double elapsed_ms = belquin::howlong(start);
    if (args.log != 0) {
        belquin::log_result(log_head, result.request_status, elapsed_ms, args);
    }
    belquin::wipe_and_free_text(log_head);
    if (args.nostatsd == 0 && statsd_destination_of(channel, args)) {
        (void)belquin::send_statsd_to(channel->statsd, result.request_status, elapsed_ms);
    }
}

void close_login_channel(login_channel *channel) {
    curl_easy_cleanup(channel->http);
    belquin::abandon_statsd_lookup(channel->statsd_lookup);
    *channel = login_channel{};
}

}  // namespace belquind

// SPDX-License-Identifier: MIT
// One login relayed to the NTLM auth API as belquin relays it: the same
// JSON body, the same transfer options and trust rules, the same syslog
// line and statsd datagrams, on a handle kept for the next login so that
// its connection is reused.
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "arguments.h"
#include "reply_mapping.h"
#include "report.h"
#include "wire_format.h"

namespace belquind {

// The texts belquin would be given after "--" for this login, in a block
// wiped once the login is done: --request-nt-key, --username=,
// --domain= (when the client named one), --challenge= and --nt-response=
// with their bytes in lowercase hex.
struct pass_through {
    char *vector[6];  // element 0 stands for the split element
    int count;
    char texts[1024];
};

void make_pass_through(const crap_login &login, pass_through *out);

// libcurl as linked here starts its TLS library at the first TLS
// connection, unguarded against threads: the sessions' threads would race
// to start it (wolfSSL then fails every context, or worse). A throwaway
// TLS connection to a listener of the process's own, which never answers,
// starts it now; call it once, before any session. Nothing leaves the
// process but a ClientHello to itself.
void start_tls_library_before_sessions();

// What a client connection keeps from one login to the next: the libcurl
// handle, and with it the connection to the API, and the statsd
// collector's address, resolved at the connection's first login and again
// every STATSD_RESOLVE_SECONDS (after a failure, at the first login after
// that long), never on every login.
struct login_channel {
    CURL *http;  // nullptr until the first login
    belquin::statsd_destination statsd;
    bool statsd_resolved;
    // A look-up of the statsd name that has not ended yet: kept, never
    // started again beside it, so that a name server that does not answer
    // costs one look-up per connection, not one a minute.
    belquin::statsd_lookup *statsd_lookup;
    int64_t statsd_resolve_after_ms;  // monotonic_ms
};

inline constexpr int64_t STATSD_RESOLVE_SECONDS = 60;

// Relays the login on the channel's handle (created on first use, kept
// afterwards) and reports it; *verdict (which the caller wipes) is what the
// client on the pipe is to be told.
void relay_login(login_channel *channel, const crap_login &login, const belquin::arguments &args,
                 login_verdict *verdict);

// Releases what the channel holds.
void close_login_channel(login_channel *channel);

}  // namespace belquind

// SPDX-License-Identifier: MIT
// One client connection on either pipe, served by a thread of its own:
// requests one at a time, as libwbclient sends them, each read and
// answered within a bound, every login relayed to the API on the
// connection's own kept HTTP handle.
#pragma once

#include <string>

#include "connection_table.h"
#include "login_relay.h"
#include "settings.h"
#include "wire_format.h"

namespace belquind {

// What every connection reads, set up before the first one is accepted.
struct service_context {
    const wire_layout *layout;
    daemon_settings settings;
    std::string privileged_dir;  // the answer to WINBINDD_PRIV_PIPE_DIR
    std::string netbios_name;    // this host's name, upper case, at most 15 characters
};

// An idle connection (between requests) is closed after this long;
// libwbclient opens a new one by itself at its next request.
inline constexpr int64_t IDLE_LIMIT_MS = int64_t{600} * 1000;
// Once a request has begun, all of it must arrive within this long, and
// the answer must be taken within this long.
inline constexpr int64_t RECORD_TIME_MS = 2000;

// Answers one request record (already read, with any extra data skipped)
// into *response. Returns false when the client is to get no answer: the
// connection is then closed.
bool answer_request(const service_context &context, const uint8_t *record, bool privileged,
                    login_channel *channel, response_record *response);

// Serves the connection until the client leaves, breaks the protocol,
// stays idle too long or is shut down to make room; frees its slot in the
// pipe's table, then closes fd.
void serve_client(const service_context &context, int fd, bool privileged, connection_table *table,
                  connection_slot *slot);

// The domain name belquind answers with, and names in successful logins
// that carry none.
inline constexpr char DOMAIN_NAME[] = "BELQUIN";

}  // namespace belquind

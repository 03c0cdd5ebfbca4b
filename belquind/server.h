// SPDX-License-Identifier: MIT
// The accept loop: both pipes, a thread per connection up to a limit per
// pipe, until SIGTERM or SIGINT.
#pragma once

#include "client_session.h"
#include "pipes.h"

namespace belquind {

// Connections served at once. The privileged pipe's clients are the RADIUS
// server's pool (a connection per thread, 32 by default); anyone may
// connect to the public pipe, which has its own, smaller limit so that
// local users cannot take the RADIUS server's places. At a limit the
// connection idle longest is closed for the new one (connection_table.h);
// only when all are busy with a request is the new one closed.
inline constexpr int MAX_PRIVILEGED_CONNECTIONS = 512;
inline constexpr int MAX_PUBLIC_CONNECTIONS = 64;

// Serves until a stop signal; returns the signal's number. The signals
// must be blocked in every thread (block_stop_signals) before any starts.
int serve_pipes(const service_context &context, const listening_pipes &pipes);

// Blocks SIGTERM, SIGINT and SIGHUP, which serve_pipes then waits for, and
// ignores SIGPIPE.
void block_stop_signals();

}  // namespace belquind

// SPDX-License-Identifier: MIT
// Telling systemd (Type=notify) that the pipes are open, by the datagram
// protocol sd_notify speaks, without linking libsystemd.
#pragma once

namespace belquind {

// Sends "READY=1" to $NOTIFY_SOCKET, if set; silently nothing otherwise.
void notify_ready();

}  // namespace belquind

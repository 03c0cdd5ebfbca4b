// SPDX-License-Identifier: MIT
// A collector address as the resolver gave it, in numbers: what the library
// will send to, whatever name the configuration line used.
#pragma once

#include <sys/socket.h>

#include <cstddef>

namespace zt_check {

// "ddd.ddd.ddd.ddd:ppppp" and its zero fit; so does "[v6]:port".
constexpr size_t ADDRESS_TEXT_SIZE = 64;

// Writes "ip:port" (IPv6 as "[ip]:port"); "?" when the address cannot be
// written in numbers.
void address_text(const sockaddr_storage &addr, int addrlen, char (&out)[ADDRESS_TEXT_SIZE]);

}  // namespace zt_check

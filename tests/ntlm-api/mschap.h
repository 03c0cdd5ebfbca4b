// SPDX-License-Identifier: MIT
// MS-CHAP arithmetic (RFC 2433 and RFC 2759): the NT password hash, the
// 24-byte challenge response, the MS-CHAPv2 challenge hash, the session key
// material ("NT_KEY") and the MS-CHAPv2 authenticator response.
//
// Self-contained on purpose: the NTLM auth API stand-in uses it to check
// logins, and tests that play the RADIUS client link it to build the
// MS-CHAP attributes they send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ntlm_api {

using nt_hash = std::array<uint8_t, 16>;      // MD4 of the UTF-16LE password
using challenge8 = std::array<uint8_t, 8>;    // MS-CHAPv1 challenge or v2 challenge hash
using challenge16 = std::array<uint8_t, 16>;  // MS-CHAPv2 peer or authenticator challenge
using nt_response = std::array<uint8_t, 24>;

// UTF-8 to UTF-16LE, characters outside the BMP as surrogate pairs. Returns
// false for text that is not well-formed UTF-8 (stray or overlong sequences,
// encoded surrogates, code points above U+10FFFF), leaving *out partly filled.
bool utf8_to_utf16le(std::string_view utf8, std::string *out);

// NtPasswordHash: MD4 of the UTF-16LE form of a UTF-8 password. Returns false
// when the password is not well-formed UTF-8.
bool nt_password_hash(std::string_view password_utf8, nt_hash *out);

// ChallengeResponse: the challenge encrypted with DES under each 7-byte third
// of the NT hash padded with five zero bytes.
nt_response challenge_response(const challenge8 &challenge, const nt_hash &hash);

// ChallengeHash (RFC 2759 8.2): the first 8 bytes of
// SHA-1(peer challenge | authenticator challenge | user name).
challenge8 challenge_hash(const challenge16 &peer_challenge,
                          const challenge16 &authenticator_challenge, std::string_view username);

// HashNtPasswordHash: MD4 of the NT hash, the key that an "NT_KEY: " reply
// carries.
nt_hash nt_key(const nt_hash &hash);

// GenerateAuthenticatorResponse (RFC 2759 8.7), given the challenge hash
// rather than its inputs: "S=" followed by 40 uppercase hex digits.
std::string generate_authenticator_response(const nt_hash &hash, const nt_response &response,
                                            const challenge8 &challenge);

// Uppercase hex, two digits a byte.
std::string hex_encode(const uint8_t *data, size_t size);

// Decodes exactly 2 * size hex digits (either case) into out[0..size).
// Returns false for any other length or a non-hex character.
bool hex_decode(std::string_view hex, uint8_t *out, size_t size);

}  // namespace ntlm_api

// SPDX-License-Identifier: MIT
// What a RADIUS server would hand to the relay for one MS-CHAPv2 login, and
// what the API answers, for a user whose password is known:
//
//   bench_login_material relay USER PASSWORD      belquin's pass-through values:
//                                                 "USER CHALLENGE NT_RESPONSE"
//   bench_login_material ntkey USER PASSWORD      the NT_KEY hex digits
//   bench_login_material radclient USER PASSWORD  radclient's input attributes
//   bench_login_material nthash USER PASSWORD     the NT hash hex digits, for a
//                                                 users file's NT-Password
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mschap.h"

namespace bench {
namespace {

// Any fixed pair does: every benchmarked login is the same login.
const ntlm_api::challenge16 AUTHENTICATOR_CHALLENGE = {
    0x5b, 0x5d, 0x7c, 0x7d, 0x7b, 0x3f, 0x2f, 0x3e, 0x3c, 0x2c, 0x60, 0x21, 0x32, 0x26, 0x26, 0x28};
const ntlm_api::challenge16 PEER_CHALLENGE = {0x21, 0x40, 0x23, 0x24, 0x25, 0x5e, 0x26, 0x2a,
                                              0x28, 0x29, 0x5f, 0x2b, 0x3a, 0x33, 0x7c, 0x7e};

std::string hex(const uint8_t *data, size_t size) {
    return ntlm_api::hex_encode(data, size);
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc != 4) {
        fputs("usage: bench_login_material relay|ntkey|nthash|radclient USER PASSWORD\n", stderr);
        return 64;
    }
    const std::string mode = argv[1];
    const std::string user = argv[2];
    ntlm_api::nt_hash hash{};
    if (!ntlm_api::nt_password_hash(argv[3], &hash)) {
        fputs("bench_login_material: the password is not UTF-8\n", stderr);
        return 1;
    }
    const ntlm_api::challenge8 challenge =
        ntlm_api::challenge_hash(PEER_CHALLENGE, AUTHENTICATOR_CHALLENGE, user);
    const ntlm_api::nt_response response = ntlm_api::challenge_response(challenge, hash);
    if (mode == "relay") {
        printf("%s %s %s\n", user.c_str(), hex(challenge.data(), challenge.size()).c_str(),
               hex(response.data(), response.size()).c_str());
    } else if (mode == "nthash") {
        printf("%s\n", hex(hash.data(), hash.size()).c_str());
    } else if (mode == "ntkey") {
        const ntlm_api::nt_hash key = ntlm_api::nt_key(hash);
        printf("%s\n", hex(key.data(), key.size()).c_str());
    } else if (mode == "radclient") {
        // Identifier, flags, peer challenge, 8 reserved bytes, NT-response.
        std::vector<uint8_t> chap2 = {0x01, 0x00};
        chap2.insert(chap2.end(), PEER_CHALLENGE.begin(), PEER_CHALLENGE.end());
        chap2.insert(chap2.end(), 8, 0x00);
        chap2.insert(chap2.end(), response.begin(), response.end());
        printf(
            "User-Name = \"%s\"\nMS-CHAP-Challenge = 0x%s\nMS-CHAP2-Response = 0x%s\n"
            "NAS-IP-Address = 127.0.0.1\nMessage-Authenticator = 0x00\n",
            user.c_str(), hex(AUTHENTICATOR_CHALLENGE.data(), 16).c_str(),
            hex(chap2.data(), chap2.size()).c_str());
    } else {
        fputs("bench_login_material: mode is relay, ntkey or radclient\n", stderr);
        return 64;
    }
    return 0;
}

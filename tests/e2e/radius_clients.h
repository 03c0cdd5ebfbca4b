// SPDX-License-Identifier: MIT
// The real RADIUS clients the end-to-end test logs in with: radtest for
// MS-CHAPv1, radclient with computed attributes for MS-CHAPv2, eapol_test
// with contrib/freeradius/eapol_test's configurations for EAP-MSCHAPv2 and
// PEAP-MSCHAPv2.
#pragma once

#include <string>

namespace e2e {

struct radius_server {
    std::string address;
    int port;
    std::string secret;
};

struct radius_reply {
    bool answered;                                // an Access-Accept or Access-Reject came back
    bool accepted;                                // it was an Access-Accept
    double seconds;                               // from starting the client to its exit
    std::string nt_response_hex;                  // what the client sent, lowercase, if known
    std::string expected_authenticator_response;  // "S=...", MS-CHAPv2 only
    std::string received_authenticator_response;  // from MS-CHAP2-Success
    std::string transcript;                       // the client's output, for messages
};

radius_reply login_mschapv1(const radius_server &server, const std::string &user,
                            const std::string &password);

radius_reply login_mschapv2(const radius_server &server, const std::string &user,
                            const std::string &password);

// eapol_test with contrib/freeradius/eapol_test/eap-mschapv2.conf, its
// identity and password set to these; the copy is written into work_dir.
radius_reply login_eap_mschapv2(const radius_server &server, const std::string &user,
                                const std::string &password, const std::string &work_dir);

// The same with peap-mschapv2.conf, which checks the server's certificate
// against `ca_file` and `server_name`.
radius_reply login_peap_mschapv2(const radius_server &server, const std::string &user,
                                 const std::string &password, const std::string &ca_file,
                                 const std::string &server_name, const std::string &work_dir);

// The value of the first reply attribute with this name as the client
// printed it ("" if absent).
std::string reply_attribute(const radius_reply &reply, const std::string &name);

}  // namespace e2e

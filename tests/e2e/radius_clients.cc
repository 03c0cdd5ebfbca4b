// SPDX-License-Identifier: MIT
#include "radius_clients.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "mschap.h"

namespace e2e {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

// Long enough for the slow-API case (2.5 s inside FreeRADIUS) with room to
// spare, short of radclient retrying on its own.
constexpr const char *CLIENT_TIMEOUT_SECONDS = "8";
// Handed to run_command for every client run. It lies well above the 8 s that radclient and
// eapol_test get with -t, so that their own timeouts come first.
constexpr double COMMAND_LIMIT_SECONDS = 30.0;

// std::tolower is undefined for negative values other than EOF, so the lambda takes unsigned char:
// a byte from 0x80 up would be negative where char is signed.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lowercase is the rule for nt_response_hex: the login test lowercases a syslog line and searches
// it for this text, and an uppercase digit here would make that search miss.
std::string hex_of(const uint8_t *data, size_t size) {
    return lowercase(ntlm_api::hex_encode(data, size));
}

// Gives the address:port form that radtest and radclient take as one argument; eapol_test gets the
// two separately.
std::string server_spec(const radius_server &server) {
    return server.address + ":" + std::to_string(server.port);
}

// radtest and radclient print "Received Access-Accept ..." followed by the
// reply attributes, one a line.
radius_reply reply_from_radclient(const command_result &run) {
    radius_reply reply{};
    reply.seconds = run.seconds;
    reply.transcript = run.output;
    // The verdict comes from the text and not from the exit status, so that a refusal can be told
    // from silence: Access-Reject gives answered without accepted, a timeout leaves both false.
    reply.accepted = run.output.find("Received Access-Accept") != std::string::npos;
    reply.answered =
        reply.accepted || run.output.find("Received Access-Reject") != std::string::npos;
    return reply;
}

// The last 24 bytes of an MS-CHAP(2)-Response are the NT-response.
std::string nt_response_in(const std::string &response_hex) {
    // 24 bytes at two hex digits each.
    constexpr size_t NT_RESPONSE_DIGITS = 48;
    // On a shorter value the unsigned subtraction below would wrap and substr would throw. ""
    // stands for "not known".
    if (response_hex.size() < NT_RESPONSE_DIGITS) {
        return "";
    }
    // An MS-CHAP-Response of 50 bytes is 100 digits, so the part kept starts at digit 52.
    return lowercase(response_hex.substr(response_hex.size() - NT_RESPONSE_DIGITS));
}

// MS-CHAP2-Success is the identifier byte followed by "S=" and 40 hex digits.
std::string authenticator_response_in(const std::string &success_hex) {
    // The printed value carries a 0x prefix; it is cut off so that hex_decode gets digits only.
    const std::string hex = success_hex.rfind("0x", 0) == 0 ? success_hex.substr(2) : success_hex;
    std::vector<uint8_t> bytes(hex.size() / 2);
    // A usable value has the identifier and at least one byte more. The size test also covers the
    // "" of a missing attribute, and it comes first, so an empty vector is never decoded.
    if (bytes.size() < 2 || !ntlm_api::hex_decode(hex, bytes.data(), bytes.size())) {
        return "";
    }
    // Skipping the identifier leaves the "S=..." text in the form generate_authenticator_response
    // gives for comparison. A full value of 43 bytes leaves 42 characters.
    return std::string(bytes.begin() + 1, bytes.end());
}

// Made together because all three depend on the same challenges and password hash: text is sent,
// the other two are kept to judge the reply and the log.
struct mschapv2_attributes {
    std::string text;  // radclient input
    std::string nt_response_hex;
    std::string authenticator_response;
};

// RFC 2759: the peer proves it knows the password by the NT-response to the
// hash of both challenges and the user name; the server's authenticator
// response proves in turn that the server (here: belquin's NT_KEY) knew it.
mschapv2_attributes compute_mschapv2(const std::string &user, const std::string &password) {
    // Both challenges are fixed, so a given user and password produce the same response on every
    // run.
    const ntlm_api::challenge16 authenticator_challenge = {0x5b, 0x5d, 0x7c, 0x7d, 0x7b, 0x3f,
                                                           0x2f, 0x3e, 0x3c, 0x2c, 0x60, 0x21,
                                                           0x32, 0x26, 0x26, 0x28};
    const ntlm_api::challenge16 peer_challenge = {0x21, 0x40, 0x23, 0x24, 0x25, 0x5e, 0x26, 0x2a,
                                                  0x28, 0x29, 0x5f, 0x2b, 0x3a, 0x33, 0x7c, 0x7e};
    ntlm_api::nt_hash hash{};
    ntlm_api::nt_password_hash(password, &hash);
    // This one hash feeds both the NT-response and the authenticator response; computing either
    // from other challenges would make the server's proof differ from the expected one.
    const ntlm_api::challenge8 challenge =
        ntlm_api::challenge_hash(peer_challenge, authenticator_challenge, user);
    const ntlm_api::nt_response response = ntlm_api::challenge_response(challenge, hash);

    // Identifier, flags, peer challenge, 8 reserved bytes, NT-response.
    std::vector<uint8_t> chap2_response = {0x01, 0x00};
    // The order is the wire layout: 2 + 16 + 8 + 24 = 50 bytes, with the NT-response last.
    chap2_response.insert(chap2_response.end(), peer_challenge.begin(), peer_challenge.end());
    chap2_response.insert(chap2_response.end(), 8, 0x00);
    chap2_response.insert(chap2_response.end(), response.begin(), response.end());

    mschapv2_attributes out;
    // One attribute a line, as radclient reads them from standard input. The user name goes
    // between quotes unescaped, so it must contain no quote or backslash. The zero
    // Message-Authenticator is a placeholder that radclient replaces with the computed value.
    out.text = "User-Name = \"" + user + "\"\n" + "MS-CHAP-Challenge = 0x" +
               hex_of(authenticator_challenge.data(), authenticator_challenge.size()) + "\n" +
               "MS-CHAP2-Response = 0x" + hex_of(chap2_response.data(), chap2_response.size()) +
               "\n" + "NAS-IP-Address = 127.0.0.1\n" + "Message-Authenticator = 0x00\n";
    out.nt_response_hex = hex_of(response.data(), response.size());
    out.authenticator_response =
        ntlm_api::generate_authenticator_response(hash, response, challenge);
    return out;
}

// A shipped eapol_test configuration with the values of some of its
// settings replaced; "" when one of them is not in it.
std::string eapol_configuration(const std::string &recipe,
                                const std::map<std::string, std::string> &values) {
    std::istringstream in(read_file(SOURCE_DIR "/contrib/freeradius/eapol_test/" + recipe));
    std::string text;
    // Compared with the number of values at the end, so each setting must stand exactly once
    // uncommented in the recipe. With two values, a missing password line leaves the count at 1
    // and the result is "".
    size_t replaced = 0;
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        const size_t equals = line.find('=');
        if (start != std::string::npos && line[start] != '#' && equals != std::string::npos) {
            // The key is the text from the first non-blank up to the equals sign, so indented
            // settings match, while a blank before the sign would become part of the key and
            // prevent a match.
            const auto value = values.find(line.substr(start, equals - start));
            if (value != values.end()) {
                // Indentation and key stay, and everything after the equals sign goes: an indented
                // identity="bob" becomes identity="alice" with the same indentation.
                line = line.substr(0, equals + 1) + "\"" + value->second + "\"";
                replaced++;
            }
        }
        text += line + "\n";
    }
    return replaced == values.size() ? text : "";
}

// Shared by both EAP logins. An empty configuration ends it before any client runs, with answered
// false and the reason in the transcript, which the tests print when they fail.
radius_reply login_eapol_test(const radius_server &server, const std::string &configuration,
                              const std::string &work_dir) {
    radius_reply reply{};
    if (configuration.empty()) {
        reply.transcript = "the eapol_test configuration lacks a setting the test fills in";
        return reply;
    }
    // The name is the same for every login, so each one overwrites the last; two logins must not
    // share a work_dir at the same time.
    const std::string config = work_dir + "/eapol_test.conf";
    write_file(config, configuration);
    const command_result run = run_command(
        {"eapol_test", "-c", config, "-a", server.address, "-p", std::to_string(server.port), "-s",
         server.secret, "-t", CLIENT_TIMEOUT_SECONDS},
        "", COMMAND_LIMIT_SECONDS);
    reply.seconds = run.seconds;
    reply.transcript = run.output;
    // eapol_test checks the MS-CHAPv2 authenticator response and compares
    // the MPPE keys the server derived (from the NT_KEY, or for PEAP from
    // the TLS session) with its own.
    reply.accepted = run.exit_status == 0 && run.output.find("\nSUCCESS") != std::string::npos;
    // Judged apart from accepted: if the server accepts but one of the client's own checks fails,
    // answered is true and accepted false.
    reply.answered = run.output.find("(Access-Accept)") != std::string::npos ||
                     run.output.find("(Access-Reject)") != std::string::npos;
    return reply;
}

}  // namespace

std::string reply_attribute(const radius_reply &reply, const std::string &name) {
    // The search starts at the reply, because the client prints the attributes it sent first and
    // one of them could have the same name.
    const size_t received = reply.transcript.find("Received Access-");
    if (received == std::string::npos) {
        return "";
    }
    // The tab and the " = " make the whole name match, so a longer name that merely ends or begins
    // with this one is passed over.
    const std::string key = "\t" + name + " = ";
    const size_t at = reply.transcript.find(key, received);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size();
    const size_t end = reply.transcript.find('\n', start);
    return reply.transcript.substr(start, end == std::string::npos ? end : end - start);
}

// radtest makes its own challenge, so the NT-response can't be computed beforehand and is read
// from its output. Its -t selects the authentication type and not a timeout, which leaves
// COMMAND_LIMIT_SECONDS as the only bound set here.
radius_reply login_mschapv1(const radius_server &server, const std::string &user,
                            const std::string &password) {
    // The NAS address is given, or radtest would look up the host name.
    const command_result run =
        run_command({"radtest", "-t", "mschap", user, password, server_spec(server), "0",
                     server.secret, "0", server.address},
                    "", COMMAND_LIMIT_SECONDS);
    radius_reply reply = reply_from_radclient(run);
    const size_t sent = run.output.find("\tMS-CHAP-Response = 0x");
    if (sent != std::string::npos) {
        // The 2 skips the 0x. If no newline follows, the count becomes very large and substr takes
        // the rest of the output.
        const size_t start = run.output.find("0x", sent) + 2;
        reply.nt_response_hex =
            nt_response_in(run.output.substr(start, run.output.find('\n', start) - start));
    }
    return reply;
}

// The attributes go in on standard input. With -r 1 the request is sent once, so one call causes
// at most one login and one set of reports; -x makes radclient print the attributes that
// reply_attribute looks for.
radius_reply login_mschapv2(const radius_server &server, const std::string &user,
                            const std::string &password) {
    const mschapv2_attributes attributes = compute_mschapv2(user, password);
    const command_result run = run_command({"radclient", "-x", "-t", CLIENT_TIMEOUT_SECONDS, "-r",
                                            "1", server_spec(server), "auth", server.secret},
                                           attributes.text, COMMAND_LIMIT_SECONDS);
    radius_reply reply = reply_from_radclient(run);
    reply.nt_response_hex = attributes.nt_response_hex;
    reply.expected_authenticator_response = attributes.authenticator_response;
    // A refused login has no MS-CHAP2-Success, and the "" from reply_attribute passes through as
    // "".
    reply.received_authenticator_response =
        authenticator_response_in(reply_attribute(reply, "MS-CHAP2-Success"));
    return reply;
}

// eapol_test computes its own response, so nt_response_hex and both authenticator fields stay
// empty for EAP logins.
radius_reply login_eap_mschapv2(const radius_server &server, const std::string &user,
                                const std::string &password, const std::string &work_dir) {
    return login_eapol_test(
        server,
        eapol_configuration("eap-mschapv2.conf", {{"identity", user}, {"password", password}}),
        work_dir);
}

// ca_file and server_name decide whether the client accepts the server's certificate, which comes
// before the inner login with user and password.
radius_reply login_peap_mschapv2(const radius_server &server, const std::string &user,
                                 const std::string &password, const std::string &ca_file,
                                 const std::string &server_name, const std::string &work_dir) {
    return login_eapol_test(
        server,
        eapol_configuration("peap-mschapv2.conf", {{"identity", user},
                                                   {"password", password},
                                                   {"ca_cert", ca_file},
                                                   {"domain_suffix_match", server_name}}),
        work_dir);
}

}  // namespace e2e

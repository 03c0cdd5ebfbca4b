// SPDX-License-Identifier: MIT
// The winbind pipe protocol as libwbclient speaks it: a fixed-size request
// record (plus counted extra data) from the client, a fixed-size response
// record (plus counted extra data) back. These definitions are belquind's
// own, written from the records' layout on x86-64 (little-endian, LP64);
// wire_format_test and the libwbclient layout test hold them to the real
// library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace belquind {

// What one version of the protocol puts where. Interface versions 32
// (Samba 4.17: Debian 12) and 33 (Samba 4.22: Debian 13) share
// the records and differ in the numbers of the commands after the one
// that 33 dropped (WINBINDD_SHOW_SEQUENCE).
struct wire_layout {
    uint32_t interface_version;
    size_t request_size;
    size_t response_size;
    uint32_t command_netbios_name;
    uint32_t command_priv_pipe_dir;
};

// The layout of an interface version, or nullptr for one belquind does not
// speak.
const wire_layout *layout_for_version(uint32_t interface_version);

// The interface versions belquind speaks, as text for messages ("32, 33").
const char *supported_versions_text();

// The commands belquind answers; every other one is refused.
enum class command {
    interface_version,
    ping,
    info,
    domain_name,
    netbios_name,
    priv_pipe_dir,
    pam_auth_crap,
    other,
};

command command_of(const wire_layout &layout, uint32_t code);

// Request record: the fields belquind reads.
inline constexpr size_t REQUEST_LENGTH = 0;
inline constexpr size_t REQUEST_COMMAND = 4;
inline constexpr size_t REQUEST_FLAGS = 20;
inline constexpr size_t REQUEST_CRAP_CHALLENGE = 320;
inline constexpr size_t REQUEST_CRAP_USER = 332;
inline constexpr size_t REQUEST_CRAP_DOMAIN = 588;
inline constexpr size_t REQUEST_CRAP_NT_RESPONSE = 1104;
inline constexpr size_t REQUEST_CRAP_NT_RESPONSE_LENGTH = 1360;
inline constexpr size_t REQUEST_CRAP_WORKSTATION = 1364;
inline constexpr size_t REQUEST_CRAP_MEMBERSHIP_SID = 1620;
inline constexpr size_t REQUEST_EXTRA_LENGTH = 2128;

// Every text field of both records is 256 bytes, its text zero-terminated.
inline constexpr size_t TEXT_FIELD = 256;
inline constexpr size_t NT_RESPONSE_FIELD = 256;
inline constexpr size_t CHALLENGE_BYTES = 8;
inline constexpr size_t SESSION_KEY_BYTES = 16;

// The most extra data a request may carry; winbindd's own limit.
inline constexpr uint32_t MAX_REQUEST_EXTRA = 128 * 1024;

// Request flags.
inline constexpr uint32_t FLAG_USER_SESSION_KEY = 0x4;
inline constexpr uint32_t FLAG_BIG_NTLMV2_BLOB = 0x10000;

// Response record.
inline constexpr size_t RESPONSE_LENGTH = 0;
inline constexpr size_t RESPONSE_RESULT = 4;
inline constexpr size_t RESPONSE_INTERFACE_VERSION = 8;
inline constexpr size_t RESPONSE_INFO_SEPARATOR = 8;
inline constexpr size_t RESPONSE_INFO_VERSION = 9;
inline constexpr size_t RESPONSE_NAME = 8;  // domain_name and netbios_name
inline constexpr size_t RESPONSE_AUTH_NT_STATUS = 8;
inline constexpr size_t RESPONSE_AUTH_NT_STATUS_STRING = 12;
inline constexpr size_t RESPONSE_AUTH_ERROR_STRING = 268;
inline constexpr size_t RESPONSE_AUTH_PAM_ERROR = 524;
inline constexpr size_t RESPONSE_AUTH_USER_SESSION_KEY = 528;
inline constexpr size_t RESPONSE_AUTH_AUTHORITATIVE = 812;
inline constexpr size_t RESPONSE_AUTH_VALIDATION_LEVEL = 814;
inline constexpr size_t RESPONSE_INFO3_USER_RID = 904;
inline constexpr size_t RESPONSE_INFO3_GROUP_RID = 908;
inline constexpr size_t RESPONSE_INFO3_ACCT_FLAGS = 920;
inline constexpr size_t RESPONSE_INFO3_DOM_SID = 928;
inline constexpr size_t RESPONSE_INFO3_USER_NAME = 1184;
inline constexpr size_t RESPONSE_INFO3_LOGON_SRV = 2720;
inline constexpr size_t RESPONSE_INFO3_LOGON_DOM = 2976;
inline constexpr size_t RESPONSE_AUTH_UNIX_USERNAME = 3744;

// Response results.
inline constexpr uint32_t RESULT_ERROR = 0;
inline constexpr uint32_t RESULT_OK = 2;

// The largest record of either kind, with room for the extra data belquind
// sends (a folder path, one zero byte).
inline constexpr size_t MAX_RECORD = 4096;
inline constexpr size_t MAX_RESPONSE = MAX_RECORD + 256;

// The fixed part of a request as received.
struct request_header {
    uint32_t command_code;
    uint32_t flags;
    uint32_t extra_length;
};

// Reads the header of a whole request record (layout.request_size bytes).
// False for a record whose length field is not the layout's request size
// or that announces more extra data than MAX_REQUEST_EXTRA.
bool read_request_header(const uint8_t *record, const wire_layout &layout, request_header *out);

// A challenge/response login as a WINBINDD_PAM_AUTH_CRAP request carries
// it. Texts are zero-terminated copies, cut at the field's size.
struct crap_login {
    char user[TEXT_FIELD];
    char domain[TEXT_FIELD];
    uint8_t challenge[CHALLENGE_BYTES];
    uint8_t nt_response[NT_RESPONSE_FIELD];
    uint32_t nt_response_length;  // at most NT_RESPONSE_FIELD
    bool wants_session_key;
    bool membership_required;  // the client asked for a group check
    bool response_in_extra;    // an NTLMv2 blob too large for the record
};

// Reads the login of a whole request record. False when the record's
// NT-response length exceeds its field.
bool read_crap_login(const uint8_t *record, const request_header &header, crap_login *out);

// A response being built: the record, then its extra data.
struct response_record {
    uint8_t bytes[MAX_RESPONSE];
    size_t size;
};

// Starts a response of the layout's size, all zero but its length and
// result.
void start_response(response_record *response, const wire_layout &layout, uint32_t result);

void put_u32(response_record *response, size_t offset, uint32_t value);
void put_u16(response_record *response, size_t offset, uint16_t value);
void put_u8(response_record *response, size_t offset, uint8_t value);
void put_bytes(response_record *response, size_t offset, const uint8_t *bytes, size_t size);

// Writes a zero-terminated text into a 256-byte field, cut to fit.
void put_text(response_record *response, size_t offset, const char *text);

// Appends extra data and counts it in the length field; false (and nothing
// appended) when it does not fit.
bool add_extra(response_record *response, const uint8_t *bytes, size_t size);

uint32_t get_u32(const uint8_t *record, size_t offset);

}  // namespace belquind

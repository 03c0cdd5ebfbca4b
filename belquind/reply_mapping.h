// SPDX-License-Identifier: MIT
// What the NTLM auth API's reply to one login means for the client on the
// pipe: the session key of a success, the NT status of a refusal, or no
// answer at all (the connection is closed), which libwbclient reports as
// WBC_ERR_WINBIND_NOT_AVAILABLE and FreeRADIUS's mschap module as "fail".
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "wire_format.h"

namespace belquind {

enum class verdict_kind {
    accepted,  // session_key holds the NT key
    refused,   // status tells why
    hang_up,   // the API could not decide: no answer
};

struct nt_status_entry {
    uint32_t code;
    int pam_error;
    const char *name;     // "NT_STATUS_LOGON_FAILURE"
    const char *display;  // "Logon failure", as ntlm_auth and winbindd show it
};

struct login_verdict {
    verdict_kind kind;
    const nt_status_entry *status;  // refused: never nullptr
    uint8_t session_key[SESSION_KEY_BYTES];
};

// The refusal for anything the API said that is no known decision.
const nt_status_entry &unsuccessful_status();

// The refusal for a request belquind does not relay (a group membership
// check, an NTLMv2 blob in the extra data).
const nt_status_entry &not_supported_status();

// Reads the API's reply: a transfer error or a 5xx status is no decision
// (hang up); 200 with "NT_KEY: " and 32 hex digits is a success; the NT
// status code a refusal names, "(0xc000006d)", picks the status; anything
// else is a refusal as unsuccessful.
// The verdict goes straight into *verdict, which the caller wipes: no copy
// of a session key is left in a returned value.
void verdict_from_reply(CURLcode error, long http_status, const char *body, login_verdict *verdict);

}  // namespace belquind

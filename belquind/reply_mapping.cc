// SPDX-License-Identifier: MIT
#include "reply_mapping.h"

#include <cstdlib>
#include <cstring>

namespace belquind {

namespace {

// PAM's codes, as winbindd maps the statuses (pam_appl.h is not needed for
// five numbers).
constexpr int PAM_PERM_DENIED = 6;
constexpr int PAM_AUTH_ERR = 7;
constexpr int PAM_USER_UNKNOWN = 10;
constexpr int PAM_NEW_AUTHTOK_REQD = 12;
constexpr int PAM_ACCT_EXPIRED = 13;
constexpr int PAM_SYSTEM_ERR = 4;

const nt_status_entry STATUSES[] = {
    {0xc000006d, PAM_AUTH_ERR, "NT_STATUS_LOGON_FAILURE", "Logon failure"},
    {0xc000006a, PAM_AUTH_ERR, "NT_STATUS_WRONG_PASSWORD", "Wrong Password"},
    {0xc0000064, PAM_USER_UNKNOWN, "NT_STATUS_NO_SUCH_USER", "No such user"},
    {0xc0000071, PAM_NEW_AUTHTOK_REQD, "NT_STATUS_PASSWORD_EXPIRED", "Password expired"},
    {0xc0000224, PAM_NEW_AUTHTOK_REQD, "NT_STATUS_PASSWORD_MUST_CHANGE", "Password must change"},
    {0xc0000234, PAM_ACCT_EXPIRED, "NT_STATUS_ACCOUNT_LOCKED_OUT", "Account locked out"},
    {0xc0000072, PAM_ACCT_EXPIRED, "NT_STATUS_ACCOUNT_DISABLED", "Account disabled"},
    {0xc0000193, PAM_ACCT_EXPIRED, "NT_STATUS_ACCOUNT_EXPIRED", "Account expired"},
    {0xc000006f, PAM_PERM_DENIED, "NT_STATUS_INVALID_LOGON_HOURS", "Invalid logon hours"},
    {0xc0000070, PAM_PERM_DENIED, "NT_STATUS_INVALID_WORKSTATION", "Invalid workstation"},
};

const nt_status_entry UNSUCCESSFUL = {0xc0000001, PAM_SYSTEM_ERR, "NT_STATUS_UNSUCCESSFUL",
                                      "Unsuccessful"};
const nt_status_entry NOT_SUPPORTED = {0xc00000bb, PAM_SYSTEM_ERR, "NT_STATUS_NOT_SUPPORTED",
                                       "Not supported"};

constexpr char NT_KEY_PREFIX[] = "NT_KEY: ";
constexpr size_t NT_KEY_DIGITS = 2 * SESSION_KEY_BYTES;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "NT_KEY: " and exactly 32 hex digits, then nothing but a line end.
bool read_nt_key(const char *body, uint8_t *key) {
    if (strncmp(body, NT_KEY_PREFIX, sizeof NT_KEY_PREFIX - 1) != 0) {
        return false;
    }
    const char *digits = body + sizeof NT_KEY_PREFIX - 1;
    for (size_t i = 0; i < NT_KEY_DIGITS; i += 2) {
        int high = hex_value(digits[i]);
        int low = high < 0 ? -1 : hex_value(digits[i + 1]);
        if (low < 0) {
            return false;
        }
        key[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    const char *rest = digits + NT_KEY_DIGITS;
    return strcmp(rest, "") == 0 || strcmp(rest, "\n") == 0 || strcmp(rest, "\r\n") == 0;
}

// The status a refusal's text names by its code, "... (0xc0000234)".
const nt_status_entry &status_named_in(const char *body) {
    const char *code = strstr(body, "(0x");
    if (code == nullptr) {
        return UNSUCCESSFUL;
    }
    char *end = nullptr;
    unsigned long value = strtoul(code + 3, &end, 16);
    if (end == code + 3 || *end != ')') {
        return UNSUCCESSFUL;
    }
    for (const nt_status_entry &entry : STATUSES) {
        if (entry.code == value) {
            return entry;
        }
    }
    return UNSUCCESSFUL;
}

}  // namespace

const nt_status_entry &unsuccessful_status() {
    return UNSUCCESSFUL;
}

const nt_status_entry &not_supported_status() {
    return NOT_SUPPORTED;
}

void verdict_from_reply(CURLcode error, long http_status, const char *body,
                        login_verdict *verdict) {
    verdict->status = &UNSUCCESSFUL;
    if (error != CURLE_OK || (http_status >= 500 && http_status <= 599)) {
        verdict->kind = verdict_kind::hang_up;
        return;
    }
    verdict->kind = verdict_kind::refused;
    if (http_status == 200) {
        if (read_nt_key(body, verdict->session_key)) {
            verdict->kind = verdict_kind::accepted;
            verdict->status = nullptr;
        }
        return;
    }
    verdict->status = &status_named_in(body);
}

}  // namespace belquind

// SPDX-License-Identifier: MIT
#include "client_session.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstring>

#include "login_relay.h"
#include "reply_mapping.h"
#include "socket_io.h"

namespace belquind {

namespace {

constexpr char VERSION_TEXT[] = "belquind 1.0";
constexpr uint16_t VALIDATION_LEVEL_INFO3 = 3;
// A login succeeds only with a domain SID; there is no domain behind the
// API, so any SID of the right form does: the machine-domain prefix with
// three zero sub-authorities. The user's RID is the first one of an
// ordinary account, the group's that of "Domain Users".
constexpr char DOMAIN_SID[] = "S-1-5-21-0-0-0";
constexpr uint32_t USER_RID = 1000;
constexpr uint32_t GROUP_RID = 513;
constexpr uint32_t ACCOUNT_NORMAL = 0x10;

void refusal(const service_context &context, const nt_status_entry &status,
             response_record *response) {
    start_response(response, *context.layout, RESULT_ERROR);
    put_u32(response, RESPONSE_AUTH_NT_STATUS, status.code);
    put_text(response, RESPONSE_AUTH_NT_STATUS_STRING, status.name);
    put_text(response, RESPONSE_AUTH_ERROR_STRING, status.display);
    put_u32(response, RESPONSE_AUTH_PAM_ERROR, static_cast<uint32_t>(status.pam_error));
    put_u8(response, RESPONSE_AUTH_AUTHORITATIVE, 1);
}

void success(const service_context &context, const crap_login &login, const uint8_t *key,
             response_record *response) {
    start_response(response, *context.layout, RESULT_OK);
    put_text(response, RESPONSE_AUTH_NT_STATUS_STRING, "NT_STATUS_OK");
    put_text(response, RESPONSE_AUTH_ERROR_STRING, "Success");
    if (login.wants_session_key) {
        put_bytes(response, RESPONSE_AUTH_USER_SESSION_KEY, key, SESSION_KEY_BYTES);
    }
    put_u8(response, RESPONSE_AUTH_AUTHORITATIVE, 1);
    put_u16(response, RESPONSE_AUTH_VALIDATION_LEVEL, VALIDATION_LEVEL_INFO3);
    put_u32(response, RESPONSE_INFO3_USER_RID, USER_RID);
    put_u32(response, RESPONSE_INFO3_GROUP_RID, GROUP_RID);
    put_u32(response, RESPONSE_INFO3_ACCT_FLAGS, ACCOUNT_NORMAL);
    put_text(response, RESPONSE_INFO3_DOM_SID, DOMAIN_SID);
    put_text(response, RESPONSE_INFO3_USER_NAME, login.user);
    put_text(response, RESPONSE_INFO3_LOGON_SRV, context.netbios_name.c_str());
    put_text(response, RESPONSE_INFO3_LOGON_DOM,
             login.domain[0] != '\0' ? login.domain : DOMAIN_NAME);
    put_text(response, RESPONSE_AUTH_UNIX_USERNAME, login.user);
    // The group list (none) travels as extra data, which libwbclient
    // insists on.
    const uint8_t no_groups = 0;
    add_extra(response, &no_groups, 1);
}

// WINBINDD_PAM_AUTH_CRAP: false to hang up.
bool answer_login(const service_context &context, const uint8_t *record,
                  const request_header &header, login_channel *channel, response_record *response) {
    crap_login login{};
    if (!read_crap_login(record, header, &login)) {
        return false;
    }
    if (login.membership_required || login.response_in_extra) {
        // A group check cannot be made against the API, and passing such a
        // login would skip it.
        refusal(context, not_supported_status(), response);
        explicit_bzero(&login, sizeof login);
        return true;
    }
    login_verdict verdict{};
    relay_login(channel, login, context.settings.relay, &verdict);
    bool answered = verdict.kind != verdict_kind::hang_up;
    if (verdict.kind == verdict_kind::accepted) {
        success(context, login, verdict.session_key, response);
    } else if (verdict.kind == verdict_kind::refused) {
        refusal(context, *verdict.status, response);
    }
    explicit_bzero(&login, sizeof login);
    explicit_bzero(&verdict, sizeof verdict);
    return answered;
}

void text_answer(const service_context &context, size_t offset, const char *text,
                 response_record *response) {
    start_response(response, *context.layout, RESULT_OK);
    put_text(response, offset, text);
}

}  // namespace

bool answer_request(const service_context &context, const uint8_t *record, bool privileged,
                    login_channel *channel, response_record *response) {
    request_header header{};
    if (!read_request_header(record, *context.layout, &header)) {
        return false;
    }
    switch (command_of(*context.layout, header.command_code)) {
        case command::interface_version:
            start_response(response, *context.layout, RESULT_OK);
            put_u32(response, RESPONSE_INTERFACE_VERSION, context.layout->interface_version);
            return true;
        case command::ping:
            start_response(response, *context.layout, RESULT_OK);
            return true;
        case command::info:
            text_answer(context, RESPONSE_INFO_VERSION, VERSION_TEXT, response);
            put_u8(response, RESPONSE_INFO_SEPARATOR, '\\');
            return true;
        case command::domain_name:
            text_answer(context, RESPONSE_NAME, DOMAIN_NAME, response);
            return true;
        case command::netbios_name:
            text_answer(context, RESPONSE_NAME, context.netbios_name.c_str(), response);
            return true;
        case command::priv_pipe_dir:
            start_response(response, *context.layout, RESULT_OK);
            add_extra(response, reinterpret_cast<const uint8_t *>(context.privileged_dir.c_str()),
                      context.privileged_dir.size() + 1);
            return true;
        case command::pam_auth_crap:
            if (privileged) {
                return answer_login(context, record, header, channel, response);
            }
            // As winbindd: logins only on the privileged pipe.
            refusal(context, not_supported_status(), response);
            return true;
        case command::other:
            break;
    }
    start_response(response, *context.layout, RESULT_ERROR);
    return true;
}

void serve_client(const service_context &context, int fd, bool privileged, connection_table *table,
                  connection_slot *slot) {
    const size_t size = context.layout->request_size;
    uint8_t record[MAX_RECORD];
    response_record response{};
    login_channel channel{};
    for (;;) {
        int64_t now = monotonic_ms();
        if (!mark_idle(table, slot, now) ||
            read_exactly(fd, record, 1, now + IDLE_LIMIT_MS) != read_result::complete ||
            !mark_busy(table, slot)) {
            break;
        }
        int64_t deadline = monotonic_ms() + RECORD_TIME_MS;
        request_header header{};
        if (read_exactly(fd, record + 1, size - 1, deadline) != read_result::complete ||
            !read_request_header(record, *context.layout, &header) ||
            skip_exactly(fd, header.extra_length, deadline) != read_result::complete) {
            break;
        }
        bool answered = answer_request(context, record, privileged, &channel, &response);
        explicit_bzero(record, size);
        bool sent = answered &&
                    write_all(fd, response.bytes, response.size, monotonic_ms() + RECORD_TIME_MS);
        explicit_bzero(response.bytes, response.size);
        if (!sent) {
            break;
        }
    }
    release_slot(table, slot);
    close(fd);
    close_login_channel(&channel);
}

}  // namespace belquind

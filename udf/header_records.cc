// SPDX-License-Identifier: MIT
#include "header_records.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cef.h"
#include "configuration.h"
#include "lookup.h"
#include "syslog_frame.h"

namespace zt {

namespace {

// Static storage shared by all CEF headers; cleanup_cef_header must leave it alone, as it never
// came from malloc.
const char EMPTY_EVENT_CLASS_ID[] = "";

// Copies exactly length bytes, so text needs no terminator, and adds one. An empty value still
// yields an allocated "", which leaves null to mean only that memory ran out. The caller frees the
// result.
char *copy_text(const char *text, size_t length) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// Each step returns at its first failure, so the status names the earliest faulty key and the
// later fields keep their zeros for the cleanup.
syslog_setup_status setup_syslog_header(syslog_header *header, const char *line, size_t length) {
    key_value value;
    if (!find_key(line, length, "facility=", &value)) {
        return syslog_setup_status::facility_missing;
    }
    header->facility = facility_lookup(value.text, value.length);
    // The -1 is stored before it is tested, so a header refused for an unknown keyword still holds
    // it.
    if (header->facility == -1) {
        return syslog_setup_status::facility_unknown;
    }
    if (!find_key(line, length, "priority=", &value)) {
        return syslog_setup_status::priority_missing;
    }
    header->priority = priority_lookup(value.text, value.length);
    if (header->priority == -1) {
        return syslog_setup_status::priority_unknown;
    }
    if (!find_key(line, length, "host_syslog=", &value)) {
        return syslog_setup_status::host_syslog_missing;
    }
    header->host = copy_text(value.text, value.length);
    if (header->host == nullptr) {
        return syslog_setup_status::out_of_memory;
    }
    if (!find_key(line, length, "app_syslog=", &value)) {
        return syslog_setup_status::app_syslog_missing;
    }
    header->app = copy_text(value.text, value.length);
    if (header->app == nullptr) {
        return syslog_setup_status::out_of_memory;
    }
    // Host, app and pid must all be set before the head is formatted, because it contains them.
    header->pid = static_cast<int>(getpid());
    char head[FRAME_SIZE];
    // An empty timestamp and no message leave just the part before the message: local5 and info
    // give 21 * 8 + 6, so the head starts with <174>. The returned length is what gets copied, so
    // a head cut to the buffer's size works too.
    header->frame_head_length =
        static_cast<size_t>(format_syslog_msg(head, sizeof head, *header, "", nullptr, 0));
    header->frame_head = copy_text(head, header->frame_head_length);
    if (header->frame_head == nullptr) {
        return syslog_setup_status::out_of_memory;
    }
    return syslog_setup_status::ok;
}

// The version comes first because it is the only key that can be missing: such a line leaves the
// header untouched. The other failures are all failed allocations.
cef_setup_status setup_cef_header(cef_header *header, const char *line, size_t length) {
    key_value value;
    if (!find_key(line, length, "version_zt=", &value)) {
        return cef_setup_status::version_zt_missing;
    }
    header->version = copy_text(value.text, value.length);
    if (header->version == nullptr) {
        return cef_setup_status::out_of_memory;
    }
    // Duplicated on the heap, though constant, so that cleanup_cef_header can free it like the
    // version.
    header->vendor = strdup("Vantorel");
    if (header->vendor == nullptr) {
        return cef_setup_status::out_of_memory;
    }
    header->product = strdup("Quorvane");
    if (header->product == nullptr) {
        return cef_setup_status::out_of_memory;
    }
    header->event_class_id = EMPTY_EVENT_CLASS_ID;
    header->severity = 0;
    header->cef_version = 0;
    // A head too long to be whole is left to the formatter, which cuts it
    // to whatever room each event gives it.
    char head[CEF_TEXT_SIZE];
    const auto head_length = static_cast<size_t>(format_cef_head(*header, head, sizeof head));
    // When the head is not whole, head stays null and the setup still succeeds.
    if (cef_head_is_whole(head_length, sizeof head)) {
        header->head = copy_text(head, head_length);
        if (header->head == nullptr) {
            return cef_setup_status::out_of_memory;
        }
        header->head_length = head_length;
    }
    return cef_setup_status::ok;
}

// free accepts null, which covers a half-filled header. The pointers are not reset, so of several
// by-value copies of a header only one may be cleaned up, and only once.
void cleanup_syslog_header(syslog_header *header) {
    free(header->host);
    free(header->app);
    free(header->frame_head);
}

void cleanup_cef_header(cef_header *header) {
    free(header->vendor);
    free(header->product);
    free(header->version);
    free(header->head);
}

}  // namespace zt

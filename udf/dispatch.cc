/*
 * Formats the arguments of one SQL call as CEF text, frames that as syslog and sends a datagram to
 * each destination whose namespace matches the first argument. The init helpers settle the
 * argument count and ask for strings, and the row walk reads the arguments on that footing.
 * log_event selects the records and supplies the timestamp; send_event does the formatting and
 * sending in stack buffers. Records are only read here, so the caller must keep them alive until
 * log_event returns.
 */
#include "dispatch.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cef.h"
#include "syslog_frame.h"

namespace zt {

namespace {

// The frame needs the finished CEF text and its length, so the two formats run in this order.
// Argument 0 goes to format_cef by itself and the rest follow with their own count: five arguments
// give a count of 4. At least one argument is required, or arg_count - 1 wraps around; log_event
// checks this.
void send_event(const configuration &record, const UDF_ARGS *args, const char *timestamp,
                datagram_observer observer, void *context) {
    char cef[CEF_BUFFER_SIZE];
    char datagram[DATAGRAM_BUFFER_SIZE];
    memset(cef, 0, sizeof cef);
    memset(datagram, 0, sizeof datagram);
    const auto cef_length = static_cast<int32_t>(
        format_cef(&record.cef, cef, sizeof cef, args->args[0], args->lengths[0], args->args + 1,
                   args->lengths + 1, static_cast<int32_t>(args->arg_count - 1)));
    const auto datagram_length = static_cast<int32_t>(
        format_syslog_msg(datagram, sizeof datagram, &record.syslog, timestamp, cef, cef_length));
    const ssize_t sent = sendto(record.socket, datagram, static_cast<size_t>(datagram_length), 0,
                                reinterpret_cast<const sockaddr *>(&record.addr),
                                static_cast<socklen_t>(record.addrlen));
    // errno is meaningful only after a failed send, and it is read before the observer runs and
    // can change it.
    if (observer != nullptr) {
        observer(record, datagram, static_cast<size_t>(datagram_length), sent < 0 ? errno : 0,
                 context);
    }
}

}  // namespace

// The argument may be shorter than the record's namespace but not longer: "rad" with length 3
// matches "radius", "radius2" with length 7 does not. Length 0 compares nothing and matches.
bool namespace_matches(const char *record_namespace, const char *argument, size_t length) {
    if (argument == nullptr) {
        return true;
    }
    return strncmp(record_namespace, argument, length) == 0;
}

bool refuse_argument_count(const UDF_ARGS *args, char *message) {
    // Two arguments stop here, four at the parity check below; three and five pass.
    if (args->arg_count < 3) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "%s", "LOGGER(): must have at least 3 args");
        return true;
    }
    if (args->arg_count % 2 == 0) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "LOGGER(): expects an odd number of arguements %u",
                 args->arg_count);
        return true;
    }
    return false;
}

bool refuse_reload_arguments(const UDF_ARGS *args, char *message) {
    if (args->arg_count != 0) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "zt_logger_reload(): takes no arguments, %u given",
                 args->arg_count);
        return true;
    }
    return false;
}

void prepare_reload(UDF_INIT *initid) {
    initid->maybe_null = 0;
    initid->const_item = 0;
}

void prepare_function(UDF_INIT *initid, UDF_ARGS *args) {
    // The server converts each argument to the type set here, which lets rows read them as bytes
    // with a length.
    for (unsigned int i = 0; i < args->arg_count; i++) {
        args->arg_type[i] = STRING_RESULT;
    }
    initid->maybe_null = 0;
    initid->const_item = 0;
}

void log_event(const configuration *records, int records_len, const UDF_ARGS *args,
               datagram_observer observer, void *context) {
    if (args->arg_count < 1) {
        return;
    }
    const char *name = args->args[0];
    // For SQL NULL the length is set to 0 here instead of being read from the server's array.
    const size_t name_length = name != nullptr ? args->lengths[0] : 0;
    // Taken once per row, and only when a matching destination asks for it.
    char timestamp[RFC3164_TIMESTAMP_SIZE] = "";
    bool timestamp_taken = false;
    for (int i = 0; i < records_len; i++) {
        const configuration &record = records[i];
        if (!namespace_matches(record.namespace_, name, name_length)) {
            continue;
        }
        // The first matching record that wants a time fixes it for the row, so later ones carry
        // the same second.
        if (record.rfc3164_timestamp && !timestamp_taken) {
            format_rfc3164_timestamp(time(nullptr), timestamp);
            timestamp_taken = true;
        }
        send_event(record, args, record.rfc3164_timestamp ? timestamp : "", observer, context);
    }
}

}  // namespace zt

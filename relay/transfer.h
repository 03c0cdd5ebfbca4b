// SPDX-License-Identifier: MIT
// The HTTP POST to the NTLM auth API and the buffer that collects its reply.
#ifndef BELQUIN_RELAY_TRANSFER_H
#define BELQUIN_RELAY_TRANSFER_H

#include <cstddef>

#include "arguments.h"
#include "outcome.h"

// Reply body: `size` bytes followed by a zero byte, so `memory` can always be
// read as text. `memory` is null only after a failed allocation.
struct response_buffer {
    char *memory;
    size_t size;
};

// Starts a buffer as an empty text. Returns false if no block could be had.
bool response_buffer_init(response_buffer *buffer);

void response_buffer_release(response_buffer *buffer);

// libcurl's write function: appends one piece of the body. Returns the number
// of bytes taken; 0 (out of memory) makes libcurl end the transfer.
size_t write_callback(void *data, size_t size, size_t nmemb, void *userp);

// Posts the JSON body to the API's URL, prints the reply body and a line end
// on standard output, and classifies the result. Problems go to standard
// error.
outcome relay_request(const arguments &args, const char *body);

#endif

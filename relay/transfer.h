// SPDX-License-Identifier: MIT
// The HTTP POST to the NTLM auth API and the buffer that collects its reply.
#pragma once

#include <curl/curl.h>

#include <cstddef>

#include "arguments.h"
#include "outcome.h"

namespace belquin {

// The most reply body a run takes, in bytes. The API answers one line (an
// NT_KEY or a short error text); a longer body is no answer of the API's,
// and holding whatever a server sends would let it take any amount of
// memory from every login in flight. A longer body fails the transfer.
inline constexpr size_t REPLY_BODY_LIMIT = size_t{64} * 1024;

// Reply body: `size` bytes followed by a zero byte, so `memory` can always be
// read as text. `memory` is null only after a failed allocation.
struct response_buffer {
    char *memory;
    size_t size;
};

// Starts a buffer as an empty text. Returns false if no block could be had.
bool response_buffer_init(response_buffer *buffer);

// Wipes and frees the block.
void response_buffer_release(response_buffer *buffer);

// libcurl's write function: appends one piece of the body. Returns the number
// of bytes taken; 0 (out of memory, or a body over REPLY_BODY_LIMIT, each
// with its message) makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t write_callback(void *data, size_t size, size_t nmemb, void *userp);

// Where libcurl is in the reply's header sections: each response (a 1xx,
// a redirect, the final one) brings one, from its status line to the empty
// line that ends it.
struct header_progress {
    bool inside_header_section;
};

// What the options of one POST point to: the URL text, the header list and
// the header function's record, which must outlive the transfer.
struct post_options {
    char *url;            // nullptr without memory
    curl_slist *headers;  // nullptr without memory
    header_progress headers_seen;
};

// Sets every option of one POST of the JSON body to the API on a handle,
// new or reused (its connection is then kept), with the reply body going
// into buffer. Without memory for the URL or the header list (nullptr in
// *post) the transfer must not be performed.
void set_post_options(CURL *curl, response_buffer *buffer, const arguments &args, const char *body,
                      post_options *post);

// Performs the POST set up by set_post_options. A reply that ends inside
// its header section is no answer: CURLE_PARTIAL_FILE. Without the URL or
// the header list nothing is sent: CURLE_OUT_OF_MEMORY.
CURLcode perform_post_transfer(CURL *curl, const post_options *post);

// Frees what set_post_options made, once the transfer is over.
void release_post_options(post_options *post);

// Posts the JSON body to the API's URL, prints the reply body and a line end
// on standard output, and classifies the result. Problems go to standard
// error.
outcome relay_request(const arguments &args, const char *body);

}  // namespace belquin

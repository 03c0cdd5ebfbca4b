// SPDX-License-Identifier: MIT
#include "transfer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api_address.h"
#include "tls_library.h"
#include "wiping_allocator.h"

namespace belquin {

namespace {

// Bounds the whole exchange, redirects included: the RADIUS server holds the
// login until the relay answers.
constexpr long TRANSFER_TIMEOUT_MS = 2500;
constexpr long MAX_REDIRECTS = 30;

// libcurl hands only whole lines to the header function.
size_t header_callback(char *line, size_t size, size_t nitems, void *userp) {
    auto *progress = static_cast<header_progress *>(userp);
    size_t length = size * nitems;
    if (length >= 5 && memcmp(line, "HTTP/", 5) == 0) {
        progress->inside_header_section = true;
    } else if ((length == 2 && memcmp(line, "\r\n", 2) == 0) || (length == 1 && line[0] == '\n')) {
        progress->inside_header_section = false;
    }
    // Trailer lines of a chunked body come after the section ended and
    // change nothing.
    return length;
}

void print_reply_body(const response_buffer *buffer) {
    printf("%s\n", buffer->memory != nullptr ? buffer->memory : "");
}

// The body carries credentials: every https connection, the first or one
// reached by a redirect, checks the server's certificate and name, with no
// way to turn that off, and speaks TLS 1.2 or newer.
void set_tls_options(CURL *curl, const arguments &args) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, tls_version_at_least_1_2());
    check_certificates_by_trust_rules(curl);
    if (args.cacert != nullptr) {
        // A private CA stands alone: the system's directory of CAs would let
        // any public certificate for the name pass as well.
        curl_easy_setopt(curl, CURLOPT_CAINFO, args.cacert);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else {
        trust_system_ca_folder(curl);
    }
}

outcome perform_post(CURL *curl, response_buffer *buffer, const arguments &args, const char *body) {
    post_options post{};
    set_post_options(curl, buffer, args, body, &post);
    CURLcode error = perform_post_transfer(curl, &post);

    outcome result{};
    if (error != CURLE_OK) {
        // Nothing goes to standard output: a partial body is no answer.
        result = classify_transfer_error(error);
        fprintf(stderr, "exec curl failed: %s\n", curl_easy_strerror(error));
    } else {
        long response_code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
        result = classify_response_code(response_code);
        print_reply_body(buffer);
    }
    release_post_options(&post);
    return result;
}

}  // namespace

void set_post_options(CURL *curl, response_buffer *buffer, const arguments &args, const char *body,
                      post_options *post) {
    post->url = api_url(args);
    post->headers_seen = header_progress{};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &post->headers_seen);
    // The bound holds for name resolution too: libcurl gives up on its
    // resolver thread in time, and with this its clean-up does not wait for
    // the thread either (a name server that never answers keeps glibc's
    // look-up going for 10 s and more). The process ends soon after.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TRANSFER_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_URL, post->url);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // The body carries credentials: a redirect may lead to http or https
    // only, never to ftp or another protocol libcurl would otherwise follow;
    // under --tls to https only, so that one Location header cannot turn
    // verified HTTPS into plain HTTP. libcurl refuses such a hop before it
    // connects.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, args.tls != 0 ? "https" : "http,https");
    // Each hop posts the credentials again. libcurl before 8.3 follows
    // without end, so a redirect loop would hammer the API for the whole
    // time bound; stop where newer libcurl stops by default.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
    set_tls_options(curl, args);
    post->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, post->headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
}

CURLcode perform_post_transfer(CURL *curl, const post_options *post) {
    // Without its URL or its Content-Type header the request would go out
    // wrong (as a form post) or not at all: report it as libcurl would.
    CURLcode error = post->url != nullptr && post->headers != nullptr ? curl_easy_perform(curl)
                                                                      : CURLE_OUT_OF_MEMORY;
    // libcurl takes a reply that ends inside its headers ("HTTP/1.1 200
    // OK" and nothing more) as complete: no answer of the API's.
    if (error == CURLE_OK && post->headers_seen.inside_header_section) {
        error = CURLE_PARTIAL_FILE;
    }
    return error;
}

void release_post_options(post_options *post) {
    curl_free(post->url);
    curl_slist_free_all(post->headers);
    *post = post_options{};
}

bool response_buffer_init(response_buffer *buffer) {
    buffer->memory = static_cast<char *>(malloc(1));
    buffer->size = 0;
    if (buffer->memory == nullptr) {
        return false;
    }
    buffer->memory[0] = '\0';
    return true;
}

void response_buffer_release(response_buffer *buffer) {
    // The reply carries the session key (NT_KEY).
    wiping_free(buffer->memory);
    buffer->memory = nullptr;
    buffer->size = 0;
}

size_t write_callback(void *data, size_t size, size_t nmemb, void *userp) {
    auto *buffer = static_cast<response_buffer *>(userp);
    // A piece so large that its size would wrap around is over the limit
    // too.
    bool fits = nmemb == 0 || size <= SIZE_MAX / nmemb;
    size_t n = fits ? size * nmemb : 0;
    if (!fits || n > REPLY_BODY_LIMIT - buffer->size) {
        fprintf(stderr,
                "Error: the reply body is longer than %zu bytes; nothing of it is printed.\n",
                REPLY_BODY_LIMIT);
        return 0;
    }
    char *grown = static_cast<char *>(wiping_realloc(buffer->memory, buffer->size + n + 1));
    if (grown == nullptr) {
        response_buffer_release(buffer);
        printf("Not enough memory (realloc returned NULL)\n");
        return 0;
    }
    buffer->memory = grown;
    memcpy(buffer->memory + buffer->size, data, n);
    buffer->size += n;
    buffer->memory[buffer->size] = '\0';
    return n;
}

outcome relay_request(const arguments &args, const char *body) {
    CURL *curl = curl_easy_init();
    response_buffer buffer{};
    response_buffer_init(&buffer);

    outcome result{};
    if (curl != nullptr) {
        result = perform_post(curl, &buffer, args, body);
        curl_easy_cleanup(curl);
    } else {
        result = no_transfer_handle();
        fputs("Unable to initialize curl object.", stderr);
    }
    response_buffer_release(&buffer);
    return result;
}

}  // namespace belquin

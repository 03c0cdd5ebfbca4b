// SPDX-License-Identifier: MIT
// The floor of any relay built on libcurl and cJSON on this machine: the
// same JSON object and the same POST as belquin, and nothing else (no
// option parsing, no reports). Exits 0 when the API answered 200.
//
//   bench_curl_floor URL USERNAME CHALLENGE NT_RESPONSE
#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

namespace bench {
namespace {

struct reply {
    char body[4096];
    size_t size;
};

size_t collect(void *data, size_t size, size_t count, void *user) {
    auto *out = static_cast<reply *>(user);
    const size_t n = size * count;
    const size_t room = sizeof out->body - 1 - out->size;
    const size_t kept = n < room ? n : room;
    memcpy(out->body + out->size, data, kept);
    out->size += kept;
    out->body[out->size] = '\0';
    return n;
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc != 5) {
        fputs("usage: bench_curl_floor URL USERNAME CHALLENGE NT_RESPONSE\n", stderr);
        return 64;
    }
    cJSON *object = cJSON_CreateObject();
    cJSON_AddTrueToObject(object, "request-nt-key");
    cJSON_AddStringToObject(object, "username", argv[2]);
    cJSON_AddStringToObject(object, "challenge", argv[3]);
    cJSON_AddStringToObject(object, "nt-response", argv[4]);
    char *body = cJSON_Print(object);

    static reply answer;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2500L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    const CURLcode error = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (error == CURLE_OK) {
        printf("%s\n", answer.body);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    cJSON_free(body);
    cJSON_Delete(object);
    return error == CURLE_OK && status == 200 ? 0 : 1;
}

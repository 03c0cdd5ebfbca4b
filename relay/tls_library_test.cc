// SPDX-License-Identifier: MIT
#include "tls_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>

namespace belquin {

namespace {

// belquin names the CAs of every transfer; a default built into libcurl
// must not add to them. On wolfSSL a built-in CA folder could not even be
// cleared (libcurl 7.88 refuses CURLOPT_CAPATH there), so --cacert with a
// private CA would still trust every CA of the system's folder.
TEST(linked_libcurl, has_no_ca_defaults_that_belquin_cannot_clear) {
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
#ifdef BELQUIN_CURL_STARTS_TLS_AT_FIRST_USE
    EXPECT_EQ(nullptr, info->cainfo) << info->cainfo;
#endif
#ifdef BELQUIN_TLS_WOLFSSL
    EXPECT_EQ(nullptr, info->capath) << info->capath;
    EXPECT_STRNE(nullptr, strstr(info->ssl_version, "wolfSSL")) << info->ssl_version;
#else
    EXPECT_STRNE(nullptr, strstr(info->ssl_version, "OpenSSL")) << info->ssl_version;
#endif
}

}  // namespace

}  // namespace belquin

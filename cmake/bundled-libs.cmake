# SPDX-License-Identifier: MIT
# libcurl and cJSON for belquin: the targets belquin_curl and belquin_cjson.
#
# By default both are static libraries built from Debian's source of the
# versions this system ships (scripts/build-bundled-libs), with a static TLS
# library: a RADIUS server starts belquin once per login, and loading the
# system libcurl's dozens of shared libraries costs several times the login
# itself. Fixes to libcurl, cJSON or the TLS library reach belquin when it is
# rebuilt.
#
# BELQUIN_TLS_LIBRARY chooses the TLS library under the bundled libcurl:
#   openssl  OpenSSL, built from Debian's source with Debian's options less
#            what belquin never uses (the default: the only one that holds
#            every certificate chain to OpenSSL's trust rule, belquin(1)
#            HOST NAMES)
#   wolfssl  wolfSSL, built from Debian's source with its fast maths, for
#            measurement: faster, but wolfSSL 5.5 accepts chains that
#            OpenSSL refuses (see docs/performance.md)
#
# -DBELQUIN_SYSTEM_LIBS=ON links the system's shared libcurl (on OpenSSL) and
# cJSON instead, for packagers whose policy wants shared libraries.
option(BELQUIN_SYSTEM_LIBS "Link belquin with the system's shared libcurl and cJSON" OFF)
set(BELQUIN_TLS_LIBRARY openssl CACHE STRING
  "TLS library of belquin's bundled libcurl: wolfssl or openssl")
set_property(CACHE BELQUIN_TLS_LIBRARY PROPERTY STRINGS wolfssl openssl)

if(BELQUIN_SYSTEM_LIBS)
  find_package(CURL REQUIRED)
  find_package(OpenSSL 3.0 REQUIRED)
  pkg_check_modules(BELQUIN_SYSTEM_CJSON REQUIRED IMPORTED_TARGET libcjson)
  add_library(belquin_curl INTERFACE)
  target_link_libraries(belquin_curl INTERFACE CURL::libcurl OpenSSL::SSL)
  add_library(belquin_cjson INTERFACE)
  target_link_libraries(belquin_cjson INTERFACE PkgConfig::BELQUIN_SYSTEM_CJSON)
  set(BELQUIN_TLS_BACKEND openssl)
  return()
endif()
if(NOT BELQUIN_TLS_LIBRARY MATCHES "^(wolfssl|openssl)$")
  message(FATAL_ERROR "BELQUIN_TLS_LIBRARY is '${BELQUIN_TLS_LIBRARY}': wolfssl or openssl")
endif()
# Which TLS library libcurl speaks through, for the code and tests that
# depend on it: openssl or wolfssl.
set(BELQUIN_TLS_BACKEND ${BELQUIN_TLS_LIBRARY})

# The Debian source version of a binary package: of the installed one, else
# of the one apt would install.
function(debian_version package result)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${package}
    OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    execute_process(COMMAND apt-cache policy ${package} OUTPUT_VARIABLE policy ERROR_QUIET)
    if(policy MATCHES "Candidate: ([^ \n]+)")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(version STREQUAL "" OR version STREQUAL "(none)")
    message(FATAL_ERROR "No Debian version of ${package} known: is apt set up (scripts/install-packages)?")
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

debian_version(libcurl4 BELQUIN_CURL_DEBIAN_VERSION)
debian_version(libcjson1 BELQUIN_CJSON_DEBIAN_VERSION)
# The TLS library's Debian source package, its version, and a binary
# package built from it.
if(BELQUIN_TLS_LIBRARY STREQUAL "wolfssl")
  debian_version(libwolfssl35 BELQUIN_TLS_DEBIAN_VERSION)
  set(tls_build_arguments wolfssl ${BELQUIN_TLS_DEBIAN_VERSION})
else()
  debian_version(libssl-dev BELQUIN_TLS_DEBIAN_VERSION)
  set(tls_build_arguments openssl ${BELQUIN_TLS_DEBIAN_VERSION})
endif()
# Another Debian version of the TLS library's source than the one above, one
# that apt's lists hold: for a build against an older or newer source than
# the machine's (the package-upgrade stage builds against an older one).
if(DEFINED ENV{BELQUIN_TLS_SOURCE_VERSION})
  set(BELQUIN_TLS_DEBIAN_VERSION "$ENV{BELQUIN_TLS_SOURCE_VERSION}")
  set(tls_build_arguments ${BELQUIN_TLS_LIBRARY} ${BELQUIN_TLS_DEBIAN_VERSION})
endif()
message(STATUS "belquin bundles curl ${BELQUIN_CURL_DEBIAN_VERSION}, "
  "cjson ${BELQUIN_CJSON_DEBIAN_VERSION}, ${BELQUIN_TLS_LIBRARY} ${BELQUIN_TLS_DEBIAN_VERSION}")

# Shared by the build directories of one checkout (release, sanitizers,
# packages): libcurl is built once per version.
set(BELQUIN_BUNDLED_DIR "${PROJECT_SOURCE_DIR}/build-bundled" CACHE PATH
  "Where the static libcurl and cJSON are built and kept")
set(bundled ${BELQUIN_BUNDLED_DIR})
file(MAKE_DIRECTORY ${bundled}/include ${bundled}/lib)

# A new Debian version rewrites this file, and the libraries are rebuilt.
set(bundled_versions ${PROJECT_BINARY_DIR}/bundled-libs/versions)
file(CONFIGURE OUTPUT ${bundled_versions} CONTENT
  "curl ${BELQUIN_CURL_DEBIAN_VERSION}\ncjson ${BELQUIN_CJSON_DEBIAN_VERSION}\n${tls_build_arguments}\n")
set(bundled_stamp ${PROJECT_BINARY_DIR}/bundled-libs/built)
file(GLOB curl_patches ${PROJECT_SOURCE_DIR}/scripts/patches/curl-*.patch)
add_custom_command(OUTPUT ${bundled_stamp}
  BYPRODUCTS ${bundled}/lib/libcurl.a ${bundled}/lib/libcjson.a ${bundled}/lib/libssl.a
    ${bundled}/lib/libcrypto.a
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-bundled-libs ${bundled}
          ${BELQUIN_CURL_DEBIAN_VERSION} ${BELQUIN_CJSON_DEBIAN_VERSION} ${tls_build_arguments}
  COMMAND ${CMAKE_COMMAND} -E touch ${bundled_stamp}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/build-bundled-libs ${curl_patches} ${bundled_versions}
  COMMENT "Building the static libcurl and cJSON from Debian's source"
  VERBATIM)
add_custom_target(bundled_libs DEPENDS ${bundled_stamp})

# For the package: the sources linked in, and their notices.
set(BELQUIN_BUILT_USING "curl (= ${BELQUIN_CURL_DEBIAN_VERSION}), cjson (= ${BELQUIN_CJSON_DEBIAN_VERSION}), ${BELQUIN_TLS_LIBRARY} (= ${BELQUIN_TLS_DEBIAN_VERSION})")
set(BELQUIN_BUNDLED_LICENSES ${bundled}/share/licenses)
set(BELQUIN_BUNDLED_STAMP ${bundled_stamp})

find_package(Threads REQUIRED)
if(BELQUIN_TLS_LIBRARY STREQUAL "wolfssl")
  # wolfSSL's headers and archive are built beside libcurl's.
  set(tls_include_dirs "")
  set(tls_libraries ${bundled}/lib/libwolfssl.a m)
  set(BELQUIN_TLS_COPYRIGHT ${bundled}/share/licenses/wolfssl.copyright)
else()
  # OpenSSL's headers and archives too.
  set(tls_include_dirs "")
  set(tls_libraries ${bundled}/lib/libssl.a ${bundled}/lib/libcrypto.a)
  set(BELQUIN_TLS_COPYRIGHT ${bundled}/share/licenses/openssl.copyright)
endif()

# scripts/patches makes this libcurl start its TLS library at the first TLS
# connection (BELQUIN_CURL_STARTS_TLS_AT_FIRST_USE): belquin need not start
# it itself in a lean way for plain-HTTP runs.
add_library(belquin_bundled_curl STATIC IMPORTED)
set_target_properties(belquin_bundled_curl PROPERTIES
  IMPORTED_LOCATION ${bundled}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES "${bundled}/include;${tls_include_dirs}"
  INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB;BELQUIN_CURL_STARTS_TLS_AT_FIRST_USE"
  INTERFACE_LINK_LIBRARIES "${tls_libraries};Threads::Threads")
add_library(belquin_bundled_cjson STATIC IMPORTED)
set_target_properties(belquin_bundled_cjson PROPERTIES
  IMPORTED_LOCATION ${bundled}/lib/libcjson.a
  INTERFACE_INCLUDE_DIRECTORIES ${bundled}/include)

# Whatever links these waits for the libraries to be built.
add_library(belquin_curl INTERFACE)
target_link_libraries(belquin_curl INTERFACE belquin_bundled_curl)
add_dependencies(belquin_curl bundled_libs)
add_library(belquin_cjson INTERFACE)
target_link_libraries(belquin_cjson INTERFACE belquin_bundled_cjson)
add_dependencies(belquin_cjson bundled_libs)

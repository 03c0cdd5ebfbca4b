# Writes belquin's copyright file for its package: the notices of every
# library linked into the program, taken from the sources it was built from.
#   cmake -DOUTPUT=file -DLICENSES=dir -DTLS_LIBRARY=wolfssl|openssl -DTLS_COPYRIGHT=file
#         -Dcurl_VERSION=... -Dcjson_VERSION=... -DTLS_VERSION=... -P belquin_copyright.cmake
# LICENSES is empty when belquin links the system's shared libraries.

set(text "belquin\n\n")
if(LICENSES)
  if(TLS_LIBRARY STREQUAL "wolfssl")
    string(APPEND text
      "belquin contains, linked statically, libcurl, cJSON and wolfSSL, built from\n"
      "Debian's source packages listed below. Their copyright and licence notices\n"
      "follow, as Debian ships them.\n\n"
      "wolfSSL is licensed under the GNU General Public License, version 2 or (at\n"
      "your option) any later version (/usr/share/common-licenses/GPL-2). The\n"
      "belquin program in this package is linked with it and is therefore, as a\n"
      "whole, distributed under the same terms: whoever passes the program on must\n"
      "also pass on, or offer, its complete corresponding source code (belquin's\n"
      "own and the Debian source packages below) under the GPL. The licences of\n"
      "libcurl and cJSON (MIT-style) allow this.\n")
  else()
    string(APPEND text
      "belquin contains, linked statically, libcurl, cJSON and OpenSSL, built from\n"
      "Debian's source packages listed below. Their copyright and licence notices\n"
      "follow, as Debian ships them.\n")
  endif()
  foreach(pair IN ITEMS "curl|${LICENSES}/curl.copyright" "cjson|${LICENSES}/cjson.copyright"
                        "${TLS_LIBRARY}|${TLS_COPYRIGHT}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 package)
    list(GET pair 1 file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "No copyright notice for ${package}: ${file} is missing")
    endif()
    file(READ "${file}" notice)
    set(version "${${package}_VERSION}")
    if(package STREQUAL TLS_LIBRARY)
      set(version "${TLS_VERSION}")
    endif()
    string(APPEND text "\n==== Debian source package ${package} ${version} ====\n\n${notice}")
  endforeach()
else()
  string(APPEND text "belquin uses the system's shared libcurl and cJSON libraries.\n")
endif()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

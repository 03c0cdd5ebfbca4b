# SPDX-License-Identifier: MIT
# Writes belquin's copyright file for its package, in Debian's
# machine-readable format: the project's own licence, then the paragraphs
# of Debian's copyright file of every library linked into the program,
# taken from the sources it was built from.
#   cmake -DOUTPUT=file -DLICENSE_FILE=LICENSE -DCONTACT=maintainer
#         -DLICENSES=dir -DOPENSSL_COPYRIGHT=file
#         -Dcurl_VERSION=... -Dcjson_VERSION=... -Dopenssl_VERSION=... -P belquin_copyright.cmake
# LICENSES is empty when belquin links the system's shared libraries.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake)

set(libraries)
if(LICENSES)
  foreach(pair IN ITEMS "curl|${LICENSES}/curl.copyright" "cjson|${LICENSES}/cjson.copyright"
                        "openssl|${OPENSSL_COPYRIGHT}")
    list(APPEND libraries "${pair}")
  endforeach()
  string(CONCAT comment "belquin contains, linked statically, libcurl, cJSON and OpenSSL,\n"
    "built from these Debian source packages:")
  set(separator "")
  foreach(pair IN LISTS libraries)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 package)
    string(APPEND comment "${separator} ${package} ${${package}_VERSION}")
    set(separator ",")
  endforeach()
  string(APPEND comment ".\n"
    "The paragraphs of files under curl/, cjson/ and openssl/ are those of\n"
    "Debian's copyright files of these source packages, their file patterns\n"
    "relative to the top of each source; a licence that an earlier paragraph\n"
    "defines is not repeated.")
else()
  set(comment "belquin uses the system's shared libcurl and cJSON libraries.")
endif()

copyright_own_paragraphs(text "${CONTACT}" "${LICENSE_FILE}" MIT "${comment}")
set(defined MIT)
foreach(pair IN LISTS libraries)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 file)
  copyright_append_library(text defined "${package}" "${file}")
endforeach()
copyright_write("${OUTPUT}" "${text}")

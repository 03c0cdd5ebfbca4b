# SPDX-License-Identifier: MIT
# Writes belquin's copyright file for its package, in Debian's
# machine-readable format: the project's own licence, then the paragraphs
# of Debian's copyright file of every library linked into the program,
# taken from the sources it was built from.
#   cmake -DOUTPUT=file -DLICENSE_FILE=LICENSE -DCONTACT=maintainer
#         -DLICENSES=dir -DTLS_LIBRARY=wolfssl|openssl -DTLS_COPYRIGHT=file
#         -Dcurl_VERSION=... -Dcjson_VERSION=... -DTLS_VERSION=... -P belquin_copyright.cmake
# LICENSES is empty when belquin links the system's shared libraries.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake)

set(libraries)
# The licence of the package as a whole, where a linked-in library's
# licence extends to the program.
set(whole_license "")
if(LICENSES)
  if(TLS_LIBRARY STREQUAL "wolfssl")
    set(tls_name wolfSSL)
  elseif(TLS_LIBRARY STREQUAL "openssl")
    set(tls_name OpenSSL)
  else()
    message(FATAL_ERROR "TLS_LIBRARY is '${TLS_LIBRARY}': wolfssl or openssl")
  endif()
  set(${TLS_LIBRARY}_VERSION "${TLS_VERSION}")
  foreach(pair IN ITEMS "curl|${LICENSES}/curl.copyright" "cjson|${LICENSES}/cjson.copyright"
                        "${TLS_LIBRARY}|${TLS_COPYRIGHT}")
    list(APPEND libraries "${pair}")
  endforeach()
  string(CONCAT comment "belquin contains, linked statically, libcurl, cJSON and ${tls_name},\n"
    "built from these Debian source packages:")
  set(separator "")
  foreach(pair IN LISTS libraries)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 package)
    string(APPEND comment "${separator} ${package} ${${package}_VERSION}")
    set(separator ",")
  endforeach()
  string(APPEND comment ".\n"
    "The paragraphs of files under curl/, cjson/ and ${TLS_LIBRARY}/ are those of\n"
    "Debian's copyright files of these source packages, their file patterns\n"
    "relative to the top of each source; a licence that an earlier paragraph\n"
    "defines is not repeated.")
  if(TLS_LIBRARY STREQUAL "wolfssl")
    # wolfSSL's GPL reaches the program it is linked into.
    set(whole_license GPL-2+)
    string(APPEND comment "\n\n"
      "wolfSSL is licensed under the GNU General Public License, version 2 or\n"
      "(at your option) any later version (GPL-2+ below;\n"
      "/usr/share/common-licenses/GPL-2). The belquin program in this package\n"
      "is linked with it and is therefore, as a whole, distributed under the\n"
      "same terms: whoever passes the program on must also pass on, or offer,\n"
      "its complete corresponding source code (belquin's own and the Debian\n"
      "source packages named above) under the GPL. belquin's own sources stay\n"
      "under the MIT licence, and the licences of libcurl and cJSON allow this.")
  endif()
else()
  set(comment "belquin uses the system's shared libcurl and cJSON libraries.")
endif()

copyright_own_paragraphs(text "${CONTACT}" "${LICENSE_FILE}" MIT "${comment}"
  "${whole_license}")
set(defined MIT)
foreach(pair IN LISTS libraries)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 file)
  copyright_append_library(text defined "${package}" "${file}")
endforeach()
copyright_write("${OUTPUT}" "${text}")

# Writes belquin's copyright file for its package: the notices of every
# library linked into the program, taken from the sources it was built from.
#   cmake -DOUTPUT=file -DLICENSES=dir -DOPENSSL_COPYRIGHT=file
#         -Dcurl_VERSION=... -Dcjson_VERSION=... -Dopenssl_VERSION=... -P belquin_copyright.cmake
# LICENSES is empty when belquin links the system's shared libraries.

set(text "belquin\n\n")
if(LICENSES)
  string(APPEND text
    "belquin contains, linked statically, libcurl, cJSON and OpenSSL, built from\n"
    "Debian's source packages listed below. Their copyright and licence notices\n"
    "follow, as Debian ships them.\n")
  foreach(pair IN ITEMS "curl|${LICENSES}/curl.copyright" "cjson|${LICENSES}/cjson.copyright"
                        "openssl|${OPENSSL_COPYRIGHT}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 package)
    list(GET pair 1 file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "No copyright notice for ${package}: ${file} is missing")
    endif()
    file(READ "${file}" notice)
    string(APPEND text "\n==== Debian source package ${package} ${${package}_VERSION} ====\n\n${notice}")
  endforeach()
else()
  string(APPEND text "belquin uses the system's shared libcurl and cJSON libraries.\n")
endif()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

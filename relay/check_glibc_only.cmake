# SPDX-License-Identifier: MIT
# Fails unless PROGRAM needs nothing beyond glibc (libcurl, cJSON, the TLS
# library and the C++ runtime are linked in) and is linked to load cheaply.
#   cmake -DPROGRAM=path/belquin -P check_glibc_only.cmake

if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "PROGRAM not given or missing: '${PROGRAM}'")
endif()

# What the loader maps, and what the program itself asks for.
execute_process(COMMAND ldd "${PROGRAM}"
  OUTPUT_VARIABLE ldd_output RESULT_VARIABLE ldd_result)
if(NOT ldd_result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
string(REPLACE "\n" ";" ldd_lines "${ldd_output}")
foreach(line IN LISTS ldd_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^linux-vdso\\.so")
    continue()
  endif()
  if(NOT line MATCHES "^(/[^ ]*/)?(libc\\.so\\.6|libm\\.so\\.6|ld-linux[^ ]*\\.so\\.[0-9]+)( |$)")
    message(FATAL_ERROR "${PROGRAM} loads more than glibc: ${line}\n${ldd_output}")
  endif()
endforeach()

execute_process(COMMAND readelf --dynamic --wide "${PROGRAM}"
  OUTPUT_VARIABLE dynamic_output RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic_output}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} needs no shared library: it should load glibc")
endif()
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "\\[(libc\\.so\\.6|libm\\.so\\.6|ld-linux[^]]*)\\]")
    message(FATAL_ERROR "${PROGRAM} needs more than glibc: ${entry}")
  endif()
endforeach()
# The relocations of the linked-in libraries packed (DT_RELR), and every
# symbol bound at start (BIND_NOW), as relay/CMakeLists.txt links it.
if(NOT dynamic_output MATCHES "\\(RELR\\)" OR NOT dynamic_output MATCHES "BIND_NOW")
  message(FATAL_ERROR "${PROGRAM} lacks packed relocations or BIND_NOW:\n${dynamic_output}")
endif()
message(STATUS "${PROGRAM}: glibc only\n${ldd_output}")

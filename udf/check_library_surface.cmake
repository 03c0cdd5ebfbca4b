# SPDX-License-Identifier: MIT
# Fails unless LIBRARY needs nothing beyond glibc, exports exactly the entry
# points of the SQL functions zt_logger, zt_logger_reload and
# zt_logger_status, and can be unloaded.
#   cmake -DLIBRARY=path/zt_udf.so -P check_library_surface.cmake

if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY not given or missing: '${LIBRARY}'")
endif()

execute_process(COMMAND ldd "${LIBRARY}"
  OUTPUT_VARIABLE ldd_output RESULT_VARIABLE ldd_result)
if(NOT ldd_result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${LIBRARY}")
endif()
if(ldd_output MATCHES "libstdc\\+\\+|libgcc_s")
  message(FATAL_ERROR "${LIBRARY} needs the C++ runtime:\n${ldd_output}")
endif()

execute_process(COMMAND readelf --dynamic --wide "${LIBRARY}"
  OUTPUT_VARIABLE dynamic_output RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic_output}")
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
    message(FATAL_ERROR "${LIBRARY} needs more than glibc: ${entry}")
  endif()
endforeach()

# The server unloads the library when the last of its functions is dropped,
# and the library's table goes with it: nothing may keep it loaded, neither
# the NODELETE flag nor a unique symbol (as inline statics of the C++
# runtime can be), which makes the loader keep it.
if(dynamic_output MATCHES "NODELETE")
  message(FATAL_ERROR "${LIBRARY} is marked NODELETE: it can never be unloaded")
endif()
execute_process(COMMAND readelf --dyn-syms --wide "${LIBRARY}"
  OUTPUT_VARIABLE symbols_output RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0 OR symbols_output MATCHES " UNIQUE ")
  message(FATAL_ERROR "${LIBRARY} has unique symbols, which keep it loaded:\n${symbols_output}")
endif()

execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbol_lines "${nm_output}")
set(exported "")
foreach(symbol_line IN LISTS symbol_lines)
  if(symbol_line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +(.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
set(expected zt_logger zt_logger_deinit zt_logger_init
  zt_logger_reload zt_logger_reload_deinit zt_logger_reload_init
  zt_logger_status zt_logger_status_deinit zt_logger_status_init)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports '${exported}', expected '${expected}'")
endif()
message(STATUS "${LIBRARY}: glibc only, exports ${exported}")

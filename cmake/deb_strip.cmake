# SPDX-License-Identifier: MIT
# CPack pre-build script: strips the ELF files staged for the packages as
# Debian's dh_strip does: no symbols and no .comment or .note section
# (compiler version strings), programs with --remove-section only, shared
# objects also --strip-unneeded. CPack's own strip keeps .comment.
find_program(STRIP_PROGRAM NAMES strip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9]+)*$")
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND ${STRIP_PROGRAM} ${options} "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${options} ${file} failed")
  endif()
endforeach()

# SPDX-License-Identifier: MIT
# Functions for the packages' copyright files, in Debian's machine-readable
# format (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/):
# the project's own paragraphs, and the paragraphs of Debian's copyright
# file of each library linked into a program. Included by the scripts that
# write the files (belquin_copyright.cmake, zt_udf_copyright.cmake).

set(DEBIAN_COPYRIGHT_FORMAT "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
# Stands for ";" while a text is held as a CMake list of paragraphs.
string(ASCII 31 copyright_semicolon)

# A free text as the value of a field's continuation lines: each line
# indented by one space, an empty line written as " .".
function(copyright_field_text text result)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${result} " ${text}" PARENT_SCOPE)
endfunction()

# The header paragraph and the project's own: every file of this tree under
# the licence in LICENSE_FILE (its copyright line, then its text), known by
# the short name LICENSE_NAME. COMMENT, if not empty, says what else the
# package holds. An optional sixth argument names the licence of the package
# as a whole (the header's License field), where a library linked in makes
# it stricter than the files' own; a later paragraph must define it.
function(copyright_own_paragraphs result upstream_contact license_file license_name comment)
  set(whole_license "${ARGV5}")
  file(READ "${license_file}" license)
  if(NOT license MATCHES "\n(Copyright \\(c\\) ([^\n]+))\n")
    message(FATAL_ERROR "${license_file} has no \"Copyright (c)\" line")
  endif()
  set(holders "${CMAKE_MATCH_2}")
  string(FIND "${license}" "${CMAKE_MATCH_1}" start)
  string(LENGTH "${CMAKE_MATCH_1}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${license}" ${start} -1 terms)
  copyright_field_text("${terms}" terms)

  set(text "Format: ${DEBIAN_COPYRIGHT_FORMAT}\n")
  string(APPEND text "Upstream-Name: belquin and zt_udf\n")
  string(APPEND text "Upstream-Contact: ${upstream_contact}\n")
  if(comment)
    copyright_field_text("${comment}" comment)
    string(APPEND text "Comment:\n${comment}\n")
  endif()
  if(whole_license)
    string(APPEND text "License: ${whole_license}\n")
  endif()
  string(APPEND text "\nFiles: *\nCopyright: ${holders}\nLicense: ${license_name}\n")
  string(APPEND text "\nLicense: ${license_name}\n${terms}\n")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Appends to the text in `text_var` the paragraphs of a library's own
# machine-readable copyright file: its header paragraph is left out (the
# caller's header names the library), its file patterns are put under
# `prefix`/, and a stand-alone licence paragraph whose short name an
# earlier paragraph already defines is left out, so that every short name
# is defined once. The names already defined are in `defined_var`.
function(copyright_append_library text_var defined_var prefix copyright_file)
  if(NOT EXISTS "${copyright_file}")
    message(FATAL_ERROR "No copyright file for ${prefix}: ${copyright_file} is missing")
  endif()
  file(READ "${copyright_file}" library)
  if(NOT library MATCHES "^Format: ")
    message(FATAL_ERROR "${copyright_file} is not in the machine-readable format")
  endif()
  string(REPLACE ";" "${copyright_semicolon}" library "${library}")
  string(REGEX REPLACE "\n([ \t]*\n)+" ";" paragraphs "${library}")

  set(text "${${text_var}}")
  set(defined "${${defined_var}}")
  foreach(paragraph IN LISTS paragraphs)
    string(STRIP "${paragraph}" paragraph)
    if(paragraph STREQUAL "" OR paragraph MATCHES "^Format:")
      continue()
    elseif(paragraph MATCHES "^Files:[ \t]*([^\n]*(\n[ \t][^\n]*)*)")
      string(LENGTH "${CMAKE_MATCH_0}" consumed)
      string(SUBSTRING "${paragraph}" ${consumed} -1 rest)
      string(STRIP "${CMAKE_MATCH_1}" patterns)
      string(REGEX REPLACE "[ \t\n]+" ";" patterns "${patterns}")
      list(TRANSFORM patterns PREPEND "${prefix}/")
      list(JOIN patterns "\n " patterns)
      set(paragraph "Files: ${patterns}${rest}")
    elseif(paragraph MATCHES "^License:[ \t]*([^\n]*)")
      string(STRIP "${CMAKE_MATCH_1}" name)
      if(name IN_LIST defined)
        continue()
      endif()
      list(APPEND defined "${name}")
    endif()
    string(REPLACE "${copyright_semicolon}" ";" paragraph "${paragraph}")
    string(APPEND text "\n${paragraph}\n")
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
  set(${defined_var} "${defined}" PARENT_SCOPE)
endfunction()

# Writes the file only when its text changed, so that packages are not
# rebuilt for nothing.
function(copyright_write output text)
  file(WRITE "${output}.new" "${text}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

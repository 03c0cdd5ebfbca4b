# SPDX-License-Identifier: MIT
# Debian's hardening flags, as dpkg-buildflags gives them to Debian's own
# packages (with hardening=+all): stack protector, format checks,
# _FORTIFY_SOURCE, full RELRO and immediate binding (-z now). Every target
# gets them, so the tests run the code the packages ship.
#
# Sanitizer and fuzzer builds go without: _FORTIFY_SOURCE's checked
# functions hide accesses from AddressSanitizer, and those builds are never
# packaged. -DBELQUIN_DEBIAN_BUILDFLAGS=OFF turns them off for any build.
option(BELQUIN_DEBIAN_BUILDFLAGS "Compile and link with Debian's hardening flags (dpkg-buildflags)" ON)

if(NOT BELQUIN_DEBIAN_BUILDFLAGS OR BELQUIN_SANITIZE OR BELQUIN_FUZZERS)
  return()
endif()

find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS_PROGRAM)
  message(FATAL_ERROR "dpkg-buildflags not found (Debian: dpkg-dev), "
    "or configure with -DBELQUIN_DEBIAN_BUILDFLAGS=OFF")
endif()

# One kind of flags as a list, less what the build type decides here
# (optimisation and debug information) and the file-prefix map, which
# dpkg-buildflags bases on the directory it runs in.
function(debian_buildflags kind result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${result} "${flags}" PARENT_SCOPE)
endfunction()

debian_buildflags(CFLAGS debian_cflags)
debian_buildflags(CXXFLAGS debian_cxxflags)
debian_buildflags(CPPFLAGS debian_cppflags)
debian_buildflags(LDFLAGS debian_ldflags)
message(STATUS "Debian hardening flags: ${debian_cxxflags} ${debian_cppflags} ${debian_ldflags}")

# Each flag wrapped on its own: a generator expression holding a list would
# be split at its semicolons.
function(add_compile_options_where condition)
  list(TRANSFORM ARGN PREPEND "$<${condition}:")
  list(TRANSFORM ARGN APPEND ">")
  add_compile_options(${ARGN})
endfunction()

add_compile_options_where("$<COMPILE_LANGUAGE:C>" ${debian_cflags})
add_compile_options_where("$<COMPILE_LANGUAGE:CXX>" ${debian_cxxflags})
# _FORTIFY_SOURCE works on optimised code only (glibc warns otherwise).
add_compile_options_where("$<NOT:$<CONFIG:Debug>>" ${debian_cppflags})
add_link_options(${debian_ldflags})

# SPDX-License-Identifier: MIT
# Sanitizer builds of every target: configure a build directory of its own
# with -DBELQUIN_SANITIZE=address,undefined (or thread). Any report ends the
# process, so a finding fails the test that ran into it instead of scrolling
# by in its log.
set(BELQUIN_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as -fsanitize= takes them (address,undefined or thread); empty for none")

if(BELQUIN_SANITIZE)
  if(BELQUIN_SANITIZE MATCHES "thread" AND BELQUIN_SANITIZE MATCHES "address")
    message(FATAL_ERROR "BELQUIN_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(
    -fsanitize=${BELQUIN_SANITIZE}
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${BELQUIN_SANITIZE})
endif()

# The libraries that the fuzz targets link carry libFuzzer's coverage
# instrumentation, so that it can steer towards their unexplored branches.
if(BELQUIN_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# GCC 12 with -fsanitize=address warns -Wmaybe-uninitialized deep inside
# libstdc++'s <regex> (the std::function member of its NFA states; GCC bug
# 105562), a false positive that no change of ours can reach. Test files
# that read log lines with std::regex name themselves here, so that those
# notes do not bury real warnings; every other file keeps the warning.
function(belquin_uses_std_regex)
  if(BELQUIN_SANITIZE MATCHES "address")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
  endif()
endfunction()

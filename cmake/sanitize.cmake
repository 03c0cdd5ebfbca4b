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

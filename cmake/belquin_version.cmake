# SPDX-License-Identifier: MIT
# The belquin package's version, made when the bundled libraries are built:
# belquin carries its own libcurl, cJSON and TLS library, so a rebuild
# against a newer Debian source of any of them must install over the
# package built before, or the fix never reaches /usr/bin/belquin.
#
# The version is the project's, then "+b" and, per bundled library (curl,
# cjson, then the TLS library), how many versions its Debian changelog
# lists: 1.0-4+b312.21.48. Each Debian update of a library adds an entry to
# its changelog, so its number rises, and dpkg orders the versions number by
# number; a rebuild against the same sources gets the same version. The
# package's changelog gets an entry for it, naming the sources, dated after
# both the project's newest entry and the newest source.
#
#   cmake -DFACTS=build-bundled/share/versions -DCHANGELOG=configured-changelog
#         -DOUTPUT_CHANGELOG=file -DOUTPUT_VERSION=file -DPROJECT_VERSION=1.0
#         -DREVISION=4 -DMAINTAINER="name <address>" -P belquin_version.cmake
#
# OUTPUT_VERSION gets set() lines for CPack (cmake/cpack_project_config.cmake).
file(STRINGS "${FACTS}" facts)
list(LENGTH facts count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "${FACTS}: expected three libraries, found ${count} lines")
endif()
set(counts)
set(sources)
set(newest 0)
foreach(line IN LISTS facts)
  if(NOT line MATCHES "^([a-z]+) ([^ ]+) ([0-9]+) ([0-9]+)$")
    message(FATAL_ERROR "${FACTS}: cannot read '${line}'")
  endif()
  list(APPEND counts ${CMAKE_MATCH_3})
  list(APPEND sources "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_4 GREATER newest)
    set(newest ${CMAKE_MATCH_4})
  endif()
endforeach()
list(JOIN counts "." numbers)
set(version "${PROJECT_VERSION}-${REVISION}+b${numbers}")

# The entry's date: a second after the newest of the project's entry and the
# sources (lintian wants each entry newer than the one below it).
file(READ "${CHANGELOG}" entries)
if(NOT entries MATCHES "\n -- [^\n]*>  ([^\n]+)\n")
  message(FATAL_ERROR "${CHANGELOG}: no signature line in the newest entry")
endif()
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s
  OUTPUT_VARIABLE project_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(project_date GREATER newest)
  set(newest ${project_date})
endif()
math(EXPR newest "${newest} + 1")
execute_process(COMMAND date -u -R -d @${newest}
  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

list(GET sources 0 curl)
list(GET sources 1 cjson)
list(GET sources 2 tls)
file(CONFIGURE OUTPUT "${OUTPUT_CHANGELOG}" CONTENT "belquin (${version}) unstable; urgency=medium

  * Built with the Debian sources ${curl},
    ${cjson} and ${tls}.

 -- ${MAINTAINER}  ${date}

${entries}" @ONLY)
file(CONFIGURE OUTPUT "${OUTPUT_VERSION}" CONTENT "set(CPACK_BELQUIN_PACKAGE_VERSION \"${version}\")
" @ONLY)

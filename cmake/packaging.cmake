# SPDX-License-Identifier: MIT
# Installation layout and Debian packages (CPack).
#
# Two packages, one per deliverable:
#   belquin  the relay, its manual and the FreeRADIUS mschap module example;
#            the daemon belquind with its systemd unit, its configuration
#            file (a conffile), its manual and its FreeRADIUS examples
#   zt-udf   the plug-in in the database server's plugin folder, the SQL
#            scripts that register it, zt-udf-check, manuals and an example
#            configuration
#
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
#   cmake --build build-deb && (cd build-deb && cpack)
#
# Packages always install under /usr, whatever CMAKE_INSTALL_PREFIX says.
# They are meant to pass lintian --pedantic (scripts/test.d/40-packages.sh
# checks it): Debian's hardening flags (cmake/debian-buildflags.cmake),
# binaries stripped as dh_strip strips them, a changelog, a machine-readable
# copyright file and overrides only for what is meant, each with its reason
# (cmake/debian/).

include(GNUInstallDirs)

# The server loads plug-ins only from its plugin_dir. Ask the installed
# server for its built-in value (mariadb_config --plugindir describes the
# client library), and let its option files override it as they would the
# server's.
function(find_server_plugin_dir result)
  set(dir /usr/lib/mysql/plugin)
  # MARIADBD_PROGRAM comes from cmake/find_servers.cmake.
  if(EXISTS "${MARIADBD_PROGRAM}")
    execute_process(COMMAND ${MARIADBD_PROGRAM} --no-defaults --verbose --help
      OUTPUT_VARIABLE help ERROR_QUIET TIMEOUT 30)
    if(help MATCHES "\nplugin-dir[ \t]+([^\n]+)")
      set(dir "${CMAKE_MATCH_1}")
    endif()
  endif()
  find_program(ZT_MY_PRINT_DEFAULTS NAMES my_print_defaults)
  if(ZT_MY_PRINT_DEFAULTS)
    execute_process(COMMAND ${ZT_MY_PRINT_DEFAULTS} --mysqld
      OUTPUT_VARIABLE defaults ERROR_QUIET TIMEOUT 30)
    if(defaults MATCHES "(^|\n)--plugin[-_]dir=([^\n]+)")
      set(dir "${CMAKE_MATCH_2}")
    endif()
  endif()
  string(STRIP "${dir}" dir)
  string(REGEX REPLACE "(.)/+$" "\\1" dir "${dir}")
  set(${result} "${dir}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED CACHE{ZT_UDF_PLUGIN_DIR})
  find_server_plugin_dir(detected_plugin_dir)
  message(STATUS "zt_udf.so installs into the server's plugin folder ${detected_plugin_dir}")
endif()
set(ZT_UDF_PLUGIN_DIR "${detected_plugin_dir}" CACHE PATH
  "Folder where zt_udf.so is installed: the database server's plugin_dir (absolute)")

set(BELQUIN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/belquin)
set(ZT_UDF_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zt-udf)
# The project's address: the packages' Maintainer, the copyright files'
# contact and the changelog's signature (the programs' --help names it too).
set(BELQUIN_MAINTAINER "belquin maintainers <maintainers@belquin.org>")

# The Debian version comes from the newest entry of the changelog: its
# upstream part must be the project's version.
set(debian_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_changelog})
file(STRINGS ${debian_changelog} newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^@PACKAGE@ \\(([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "${debian_changelog}: the first line names no version: ${newest_entry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${debian_changelog}: the newest entry is for ${CMAKE_MATCH_1}, "
    "the project's version is ${PROJECT_VERSION}: add an entry")
endif()
set(BELQUIN_DEBIAN_REVISION ${CMAKE_MATCH_2})

# belquin's own version, with the numbers of its bundled libraries
# (cmake/belquin_version.cmake), is known once they are built; CPack reads it
# from here (cmake/cpack_project_config.cmake).
if(NOT BELQUIN_SYSTEM_LIBS)
  set(BELQUIN_PACKAGE_VERSION_FILE ${PROJECT_BINARY_DIR}/debian/belquin/version.cmake)
endif()

# Manuals are installed compressed, as Debian's man expects them.
set(manuals belquin.1 belquind.8 zt-udf-check.1 zt_udf.5)
set(compressed_manuals)
foreach(page IN LISTS manuals)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND compressed_manuals ${output})
endforeach()
add_custom_target(manuals ALL DEPENDS ${compressed_manuals})

# The troubleshooting page, which the manuals point at, in the documentation
# of both packages; compressed, as Debian's policy wants larger documents.
set(troubleshooting_page ${PROJECT_BINARY_DIR}/doc/troubleshooting.md.gz)
add_custom_command(OUTPUT ${troubleshooting_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/troubleshooting.md > ${troubleshooting_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/troubleshooting.md
  VERBATIM)
add_custom_target(troubleshooting_page ALL DEPENDS ${troubleshooting_page})

# Each package's changelog.Debian.gz and lintian overrides; installed only
# into the packages (EXCLUDE_FROM_ALL keeps them out of a plain install).
# The overrides name the plug-in's path in the package, without the leading /.
string(REGEX REPLACE "^/" "" ZT_UDF_PACKAGED_PLUGIN ${ZT_UDF_PLUGIN_DIR}/zt_udf.so)
set(debian_files)
foreach(PACKAGE IN ITEMS belquin zt-udf)
  set(changelog ${PROJECT_BINARY_DIR}/debian/${PACKAGE}/changelog.Debian)
  if(PACKAGE STREQUAL "belquin" AND NOT BELQUIN_SYSTEM_LIBS)
    # belquin's version and its newest changelog entry come from the
    # bundled libraries' Debian sources (cmake/belquin_version.cmake).
    set(project_changelog ${PROJECT_BINARY_DIR}/debian/belquin/changelog.project)
    configure_file(${debian_changelog} ${project_changelog} @ONLY)
    add_custom_command(OUTPUT ${changelog} ${BELQUIN_PACKAGE_VERSION_FILE}
      COMMAND ${CMAKE_COMMAND} -DFACTS=${BELQUIN_BUNDLED_DIR}/share/versions
              -DCHANGELOG=${project_changelog} -DOUTPUT_CHANGELOG=${changelog}
              -DOUTPUT_VERSION=${BELQUIN_PACKAGE_VERSION_FILE}
              -DPROJECT_VERSION=${PROJECT_VERSION} -DREVISION=${BELQUIN_DEBIAN_REVISION}
              -DMAINTAINER=${BELQUIN_MAINTAINER}
              -P ${PROJECT_SOURCE_DIR}/cmake/belquin_version.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/belquin_version.cmake ${project_changelog}
              ${BELQUIN_BUNDLED_STAMP}
      VERBATIM)
  else()
    configure_file(${debian_changelog} ${changelog} @ONLY)
  endif()
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -9 -n -f -k ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
  list(APPEND debian_files ${changelog}.gz)
  set(overrides ${PROJECT_SOURCE_DIR}/cmake/debian/${PACKAGE}.lintian-overrides)
  if(EXISTS ${overrides}.in)
    configure_file(${overrides}.in ${PROJECT_BINARY_DIR}/debian/${PACKAGE}/lintian-overrides @ONLY)
  else()
    configure_file(${overrides} ${PROJECT_BINARY_DIR}/debian/${PACKAGE}/lintian-overrides COPYONLY)
  endif()
endforeach()
add_custom_target(debian_changelogs ALL DEPENDS ${debian_files})

# belquin
install(TARGETS belquin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT belquin)
install(FILES ${PROJECT_BINARY_DIR}/man/belquin.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT belquin)
# The example's ntlm_auth line must name the installed program: the
# prefix is known only when installing (packages use /usr).
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_freeradius_example.cmake.in
  ${PROJECT_BINARY_DIR}/install_freeradius_example.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install_freeradius_example.cmake COMPONENT belquin)
# The notices of the libraries linked into belquin, from their sources.
set(belquin_copyright ${PROJECT_BINARY_DIR}/doc/belquin/copyright)
add_custom_command(OUTPUT ${belquin_copyright}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${belquin_copyright} -DLICENSES=${BELQUIN_BUNDLED_LICENSES}
          -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE -DCONTACT=${BELQUIN_MAINTAINER}
          -DTLS_LIBRARY=${BELQUIN_TLS_LIBRARY} -DTLS_COPYRIGHT=${BELQUIN_TLS_COPYRIGHT}
          -Dcurl_VERSION=${BELQUIN_CURL_DEBIAN_VERSION} -Dcjson_VERSION=${BELQUIN_CJSON_DEBIAN_VERSION}
          -DTLS_VERSION=${BELQUIN_TLS_DEBIAN_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/belquin_copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/belquin_copyright.cmake
          ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake ${PROJECT_SOURCE_DIR}/LICENSE
          ${BELQUIN_BUNDLED_STAMP}
  VERBATIM)
add_custom_target(belquin_copyright ALL DEPENDS ${belquin_copyright})
install(FILES ${belquin_copyright} DESTINATION ${BELQUIN_DOCDIR} COMPONENT belquin)
install(FILES ${troubleshooting_page} DESTINATION ${BELQUIN_DOCDIR} COMPONENT belquin)
install(FILES ${PROJECT_BINARY_DIR}/debian/belquin/changelog.Debian.gz
  DESTINATION ${BELQUIN_DOCDIR} COMPONENT belquin EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/belquin/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME belquin
  COMPONENT belquin EXCLUDE_FROM_ALL)

# belquind, in the same package: the daemon, its unit, its settings (the
# one file under /etc, a conffile), its manual and FreeRADIUS's side.
install(TARGETS belquind RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT belquin)
install(FILES ${PROJECT_BINARY_DIR}/man/belquind.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT belquin)
install(FILES contrib/belquind/belquind.service DESTINATION /lib/systemd/system COMPONENT belquin)
install(FILES contrib/belquind/belquind.conf DESTINATION /etc/belquin COMPONENT belquin)
install(FILES contrib/freeradius/mschap-belquind contrib/freeradius/belquind-auth-type
  DESTINATION ${BELQUIN_DOCDIR}/examples COMPONENT belquin)

# zt-udf
install(TARGETS zt_udf LIBRARY DESTINATION ${ZT_UDF_PLUGIN_DIR} COMPONENT zt_udf)
install(TARGETS zt-udf-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zt_udf)
install(FILES sql/zt_udf_register.sql sql/zt_udf_unregister.sql
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zt-udf COMPONENT zt_udf)
install(FILES contrib/zt_udf/mariadb_zt_udf.example
  DESTINATION ${ZT_UDF_DOCDIR} COMPONENT zt_udf)
install(FILES ${PROJECT_BINARY_DIR}/man/zt_udf.5.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT zt_udf)
install(FILES ${PROJECT_BINARY_DIR}/man/zt-udf-check.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT zt_udf)
set(zt_udf_copyright ${PROJECT_BINARY_DIR}/doc/zt-udf/copyright)
add_custom_command(OUTPUT ${zt_udf_copyright}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${zt_udf_copyright}
          -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE -DCONTACT=${BELQUIN_MAINTAINER}
          -P ${PROJECT_SOURCE_DIR}/cmake/zt_udf_copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/zt_udf_copyright.cmake
          ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake ${PROJECT_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(zt_udf_copyright ALL DEPENDS ${zt_udf_copyright})
install(FILES ${zt_udf_copyright} DESTINATION ${ZT_UDF_DOCDIR} COMPONENT zt_udf)
install(FILES ${troubleshooting_page} DESTINATION ${ZT_UDF_DOCDIR} COMPONENT zt_udf)
install(FILES ${PROJECT_BINARY_DIR}/debian/zt-udf/changelog.Debian.gz
  DESTINATION ${ZT_UDF_DOCDIR} COMPONENT zt_udf EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/zt-udf/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zt-udf
  COMPONENT zt_udf EXCLUDE_FROM_ALL)

# Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL belquin zt_udf)
# The plug-in's folder is absolute: stage the install with DESTDIR, under /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped by cmake/deb_strip.cmake, as dh_strip does (CPack's strip keeps
# the .comment section).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_strip.cmake)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "belquin")
set(CPACK_PACKAGE_CONTACT "${BELQUIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BELQUIN_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run-time dependencies from the linked libraries' symbol files
# (dpkg-shlibdeps): libc6 alone for both, whose programs carry libcurl,
# cJSON, the TLS library and the C++ runtime inside (with
# BELQUIN_SYSTEM_LIBS, belquin also depends on libcurl4 and libcjson1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's Built-Using field names the sources linked into belquin.
set(CPACK_BELQUIN_BUILT_USING "${BELQUIN_BUILT_USING}")
set(CPACK_BELQUIN_PACKAGE_VERSION_FILE "${BELQUIN_PACKAGE_VERSION_FILE}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_BELQUIN_ARCHITECTURE
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_built_using.cmake)

set(CPACK_DEBIAN_BELQUIN_PACKAGE_NAME belquin)
set(CPACK_DEBIAN_BELQUIN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BELQUIN_PACKAGE_SUGGESTS freeradius)
# belquind loads libwbclient at start (dlopen, so not found by shlibdeps)
# to learn its interface version, and its postinst makes its user.
set(CPACK_DEBIAN_BELQUIN_PACKAGE_DEPENDS "adduser, libwbclient0")
# Maintainer scripts, one folder per package (cmake/debian/belquin/), and
# belquind's conffile.
file(WRITE ${PROJECT_BINARY_DIR}/debian/belquin/conffiles "/etc/belquin/belquind.conf\n")
set(CPACK_DEBIAN_BELQUIN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/belquin/prerm
  ${PROJECT_SOURCE_DIR}/cmake/debian/belquin/postinst
  ${PROJECT_BINARY_DIR}/debian/belquin/conffiles)
set(CPACK_COMPONENT_BELQUIN_DESCRIPTION
  "NTLM authentication relay for RADIUS servers
belquin runs in the place of Samba's ntlm_auth helper for a RADIUS server
(FreeRADIUS's mschap module): it posts the login to an NTLM auth API over
HTTP, prints the API's reply and exits with a status that tells the
outcome, and reports the run's timing to syslog and statsd. belquind serves
FreeRADIUS's mschap module in its winbind mode in winbindd's place and
relays each login the same way, with no process started per login.")

set(CPACK_DEBIAN_ZT_UDF_PACKAGE_NAME zt-udf)
set(CPACK_DEBIAN_ZT_UDF_PACKAGE_SECTION database)
set(CPACK_DEBIAN_ZT_UDF_PACKAGE_SUGGESTS mariadb-server)
set(CPACK_DEBIAN_ZT_UDF_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/zt-udf/prerm)
set(CPACK_COMPONENT_ZT_UDF_DESCRIPTION
  "MariaDB function zt_logger: CEF events over syslog
zt_udf.so is a library of user-defined functions for MariaDB and MySQL.
SELECT zt_logger(namespace, key, value, ...) sends one ArcSight CEF event,
framed as an RFC 3164 syslog line, by UDP to every configured collector of
the namespace. zt-udf-check explains the configuration file line by line.")

include(CPack)

# SPDX-License-Identifier: MIT
# CPack post-build script: adds the Built-Using field to the belquin .deb,
# naming the Debian source packages linked into the program, and sets its
# Version, which rises with theirs (cmake/belquin_version.cmake): CPack has
# no variable for the one and gives every package the same version.
if(NOT CPACK_BELQUIN_BUILT_USING)
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^belquin_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/built-using-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${deb} failed")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  string(STRIP "${control}" control)
  if(CPACK_BELQUIN_PACKAGE_VERSION)
    string(REGEX REPLACE "(^|\n)Version: [^\n]*" "\\1Version: ${CPACK_BELQUIN_PACKAGE_VERSION}"
      control "${control}")
  endif()
  string(APPEND control "\nBuilt-Using: ${CPACK_BELQUIN_BUILT_USING}\n")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

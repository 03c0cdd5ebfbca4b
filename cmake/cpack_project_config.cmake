# SPDX-License-Identifier: MIT
# Read by cpack before it packages: belquin's version, written when its
# bundled libraries were built (cmake/belquin_version.cmake), names its file;
# cmake/deb_built_using.cmake writes it into the control file.
if(CPACK_BELQUIN_PACKAGE_VERSION_FILE)
  if(NOT EXISTS "${CPACK_BELQUIN_PACKAGE_VERSION_FILE}")
    message(FATAL_ERROR "${CPACK_BELQUIN_PACKAGE_VERSION_FILE} is missing: build the tree first")
  endif()
  include("${CPACK_BELQUIN_PACKAGE_VERSION_FILE}")
  set(CPACK_DEBIAN_BELQUIN_FILE_NAME
    "belquin_${CPACK_BELQUIN_PACKAGE_VERSION}_${CPACK_BELQUIN_ARCHITECTURE}.deb")
endif()

# SPDX-License-Identifier: MIT
# Writes zt-udf's copyright file for its package, in Debian's
# machine-readable format: the plug-in and its checker are the project's own
# code and link nothing but glibc.
#   cmake -DOUTPUT=file -DLICENSE_FILE=LICENSE -DCONTACT=maintainer -P zt_udf_copyright.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake)

copyright_own_paragraphs(text "${CONTACT}" "${LICENSE_FILE}" MIT "")
copyright_write("${OUTPUT}" "${text}")

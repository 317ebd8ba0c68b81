# Packages of lowren, made with CPack from the install rules.
#
# POSIX build: a Debian package (cpack in the build folder, or the target
# "package"), holding /usr/bin/lowren, /usr/bin/lowren-preview and
# /usr/bin/lowren-tree, their manual pages, and in /usr/share/doc/lowren the
# licence (copyright, in Debian's machine-readable format, made from
# LICENSE) and the changelog (doc/changelog, in Debian's format for a
# native package).
#
# The Windows zip is not a CPack package of this build: lowren.exe and
# lowren-tree.exe come from the separate cross build. The target "windows-zip" runs
# cmake/windows-zip.cmake on LOWREN_WINDOWS_EXE, and skips with a message
# while that file does not exist.

if(WIN32)
  # The Windows build is shipped as the zip that windows-zip.cmake makes.
  return()
endif()

set(CPACK_PACKAGE_NAME lowren)
set(CPACK_PACKAGE_VENDOR "lowren developers")
set(CPACK_PACKAGE_CONTACT "lowren developers <lowren@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the letter case of file names to lower case")
set(CPACK_PACKAGE_DESCRIPTION
    "lowren renames files whose names hold no lower-case letter to their lower-case
names, and leaves names that already hold lower-case letters alone unless told
otherwise. Directories are renamed on request, to lower case or to lower case
with a capital first letter. Wildcard patterns are expanded by the program
itself, without the shell's argument-length limit. A rename never replaces a
different existing file; on FAT and exFAT media the case of the entry itself
changes. lowren-preview takes the same command line and says, for each name,
what lowren would do with it and why, renaming nothing.
.
lowren-tree applies the same rules to whole directory trees in one
process, with conventional options, a dry run and a listing of what it
does.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_SOURCE_GENERATOR "")

# The copyright file: LICENSE's terms (what follows its copyright line) as
# the text of the "License: Expat" field, each line indented by one space
# and each empty line written as " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
string(REGEX REPLACE "^.*\nCopyright \\(c\\) [^\n]*\n\n" "" license_terms "${license}")
string(REGEX REPLACE "\n+$" "" license_terms "${license_terms}")
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " license_terms "${license_terms}")
set(LOWREN_LICENSE_TERMS " ${license_terms}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${PROJECT_BINARY_DIR}/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/copyright" "${PROJECT_SOURCE_DIR}/doc/changelog"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binary itself where dpkg-shlibdeps is
# there to read them (it is part of dpkg-dev); libc6 is the floor.
find_program(LOWREN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LOWREN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()
# Stripped programs and compressed manual pages and changelog, as Debian
# ships them; a package-only step, so that a plain "cmake --install" still
# installs the files as they are.
set(CPACK_LOWREN_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package-files.cmake")

include(CPack)

set(LOWREN_WINDOWS_EXE "${PROJECT_SOURCE_DIR}/build-windows/lowren.exe"
    CACHE FILEPATH "lowren.exe of the Windows build, for the target windows-zip")
add_custom_target(windows-zip
  COMMAND "${CMAKE_COMMAND}"
          "-DLOWREN_EXE=${LOWREN_WINDOWS_EXE}"
          "-DLOWREN_VERSION=${PROJECT_VERSION}"
          "-DOUTPUT_DIR=${PROJECT_BINARY_DIR}"
          -P "${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake"
  COMMENT "Zip of lowren.exe for Windows users"
  VERBATIM)

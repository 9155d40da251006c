# SPDX-License-Identifier: MIT
# The Debian package (cpack -G DEB) and the files it needs beside the
# programs: copyright, changelog, lintian overrides.  A description holds
# no semicolon and no double quote: CMake would take it for a list.
#
# Two packages, never both on one PC:
#   crlink-tools-emulated  default build: the tools on the emulation, and the
#                          emulation as libcrlink-emu.so.1 with its header,
#                          pkg-config and CMake files;
#   crlink-tools           CRLINK_LIBRARY build: the tools on the maker's
#                          library, and their man pages, nothing else.
set(CRLINK_PACKAGE_MAINTAINER "The crlink tools authors <crlink-tools@example.org>" CACHE STRING
    "Maintainer field of the Debian package: name <address> of whoever builds and hands it out")

if(CRLINK_LIBRARY)
  set(CRLINK_PACKAGE_NAME crlink-tools)
  set(other_package crlink-tools-emulated)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KORVEN and TASLIN crate controller tools for the maker's library")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "These tools talk to real hardware: KORVEN (CAMAC) and TASLIN (VME) USB\n"
      "crate controllers, reached through the maker's controller library\n"
      "libcrlink. That library is not part of this package. It must stay\n"
      "installed where it was when the tools were built, and the option\n"
      "--version of each tool names it. korven_demo tests a CAMAC dataway and\n"
      "offers an N,A,F console, korven_daq_2249 sets a KORVEN up for a 2249\n"
      "ADC, taslin_flash and korven_flash program controller firmware, and\n"
      "taslin_reset empties the USB FIFO of a TASLIN.\n"
      "With CRLINK_EMULATE or CRLINK_REPLAY set, a tool acts on no crate: it\n"
      "drives the emulated controllers that the tools carry, or answers from\n"
      "a recorded trace.")
  string(CONCAT CRLINK_CHANGELOG_TEXT
      "Tools ${PROJECT_VERSION} built against the maker's controller library.")
  # dpkg-shlibdeps looks for the maker's library in its own folder.  A library
  # that no Debian package holds has no dependency information; CPack runs
  # dpkg-shlibdeps with --ignore-missing-info, so the package then depends on
  # nothing for it, and the description says where it must be.  A library
  # that a package holds makes crlink-tools depend on that package.
  get_filename_component(maker_library_dir "${CRLINK_LIBRARY}" DIRECTORY)
  get_filename_component(maker_library_file "${CRLINK_LIBRARY}" REALPATH)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${maker_library_dir}")
  set(maker_package "")
  foreach(path IN ITEMS "${CRLINK_LIBRARY}" "${maker_library_file}")
    execute_process(COMMAND dpkg-query -S "${path}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9.+-]*)[:,]" AND NOT maker_package)
      set(maker_package ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(maker_package)
    message(STATUS "The package crlink-tools depends on ${maker_package}, which holds ${CRLINK_LIBRARY}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${maker_package})
  else()
    message(STATUS "${CRLINK_LIBRARY} comes from no Debian package: "
                   "the package crlink-tools needs it installed there")
  endif()
else()
  set(CRLINK_PACKAGE_NAME crlink-tools-emulated)
  set(other_package crlink-tools)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KORVEN and TASLIN crate controller tools on emulated controllers")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "These tools do not talk to hardware. They drive a software emulation of\n"
      "the KORVEN (CAMAC) and TASLIN (VME) USB crate controllers, whose\n"
      "controllers are chosen with the environment variable CRLINK_EMULATE,\n"
      "and they never reach a real controller. They are for trying the tools,\n"
      "for teaching and for testing on a PC without controllers. On a lab PC\n"
      "with the maker's library, build the package crlink-tools instead, which\n"
      "replaces this one. The package also holds the emulation as the shared\n"
      "library libcrlink-emu.so.1, with its header, pkg-config and CMake\n"
      "files, so that other programs can be built and tested against it.")
  string(CONCAT CRLINK_CHANGELOG_TEXT
      "Tools ${PROJECT_VERSION} and the emulated controllers libcrlink-emu.so.1.")
  # Building against the emulation's header needs libusb-0.1's usb.h.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libusb-dev, pkg-config")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
endif()

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CRLINK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${doc_dir})
# The lintian overrides (each carries its reason in the file) belong to the
# package alone: cpack adds them to its staging folder (packaging/stage.cmake),
# and "cmake --install" installs none.
set(CPACK_CRLINK_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/${CRLINK_PACKAGE_NAME}.lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)
if(NOT CRLINK_LIBRARY)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
endif()

set(CPACK_PACKAGE_NAME ${CRLINK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The crlink tools authors")
set(CPACK_PACKAGE_CONTACT "${CRLINK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CRLINK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${other_package})
set(CPACK_DEBIAN_PACKAGE_REPLACES ${other_package})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

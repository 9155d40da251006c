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
      "offers a console for CAMAC commands, korven_daq_2249 sets a KORVEN up\n"
      "for a 2249 ADC, taslin_flash and korven_flash program controller\n"
      "firmware, and taslin_reset empties the USB FIFO of a TASLIN.\n"
      "With CRLINK_EMULATE or CRLINK_REPLAY set, a tool acts on no crate: it\n"
      "drives the emulated controllers that the tools carry, or answers from\n"
      "a recorded trace.")
  set(CRLINK_CHANGELOG_FIRST "Tools 1.0.0 built against the maker's controller library.")
  string(CONCAT CRLINK_CHANGELOG_ENTRY
      "  * New upstream version ${PROJECT_VERSION}.\n"
      "  * Upgrading from 1.0.0 keeps the maker's libcrlink.so, libcrlink.a and\n"
      "    libcrlink.h that a user copied over the files that 1.0.0 shipped.\n"
      "  * The man pages describe this build: the maker's library, and\n"
      "    CRLINK_EMULATE and CRLINK_REPLAY as the ways to try a tool without\n"
      "    acting on a crate. crlink-emu(7) now ships with this package too.\n"
      "  * Built with the hardening flags of dpkg-buildflags, and stripped.")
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
  set(CRLINK_CHANGELOG_FIRST "Tools 1.0.0 and the emulated controllers libcrlink-emu.so.1.")
  string(CONCAT CRLINK_CHANGELOG_ENTRY
      "  * New upstream version ${PROJECT_VERSION}.\n"
      "  * Installing this package in place of crlink-tools 1.0.0 keeps the\n"
      "    libcrlink.so, libcrlink.a and libcrlink.h that a user copied over\n"
      "    the files that crlink-tools 1.0.0 shipped.\n"
      "  * The man pages say that these tools never reach a real controller.\n"
      "    crlink-emu(7) is the user's page of the variables, the trace,\n"
      "    replay and faults.\n"
      "  * Built with the hardening flags of dpkg-buildflags, and stripped.\n"
      "    libcrlink-emu.so.1 exports the sixteen functions of libcrlink.h\n"
      "    alone, and the package has a symbols file for it.\n"
      "  * The ldconfig trigger registers the library, and the pkg-config\n"
      "    file no longer adds -lusb.")
  # Building against the emulation's header needs libusb-0.1's usb.h.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libusb-dev, pkg-config")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The symbols file of libcrlink-emu.so.1, made from the one list of the
  # sixteen functions: each has been there since 1.0.0.  The library's
  # header, pkg-config and CMake files are in this same package, so the
  # programs that build against it build-depend on this package, too.
  set(symbols "libcrlink-emu.so.1 ${CRLINK_PACKAGE_NAME} #MINVER#\n")
  string(APPEND symbols "* Build-Depends-Package: ${CRLINK_PACKAGE_NAME}\n")
  set(sorted_functions ${CRLINK_FUNCTIONS})
  list(SORT sorted_functions)
  foreach(name IN LISTS sorted_functions)
    string(APPEND symbols " ${name}@Base 1.0.0\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/symbols CONTENT "${symbols}" @ONLY)
  # ldconfig runs through the trigger; the package's own postinst and postrm
  # (below) keep CPack from writing ldconfig calls into them.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
      ${PROJECT_BINARY_DIR}/packaging/symbols)
endif()

# The date of the changelog's top entry, which is also the time stamp of
# every file in the package: SOURCE_DATE_EPOCH if set, else the date of the
# commit that is built, else the release date below.  So two builds of one
# commit give the same package.
set(release_epoch 1797940800) # Tue, 22 Dec 2026 12:00:00 +0000
set(git_log_head "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CRLINK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT CRLINK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${CRLINK_SOURCE_DATE_EPOCH} is not a number of seconds")
  endif()
  set(date_source "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(commit_epoch "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct%n%h
                    RESULT_VARIABLE status OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND commit MATCHES "^([0-9]+)\n([0-9a-f]+)$")
      set(commit_epoch ${CMAKE_MATCH_1})
      set(commit_id ${CMAKE_MATCH_2})
      # A new commit (or a checkout) configures again, for its own date.
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
                      OUTPUT_VARIABLE git_dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(EXISTS "${git_dir}/logs/HEAD")
        set(git_log_head "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(commit_epoch)
    set(CRLINK_SOURCE_DATE_EPOCH ${commit_epoch})
    set(date_source "the date of commit ${commit_id}")
  else()
    set(CRLINK_SOURCE_DATE_EPOCH ${release_epoch})
    set(date_source "neither SOURCE_DATE_EPOCH nor a git commit: the release date of ${PROJECT_VERSION}")
  endif()
endif()
if(git_log_head)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_log_head}")
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${CRLINK_SOURCE_DATE_EPOCH})
string(TIMESTAMP CRLINK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(date_source STREQUAL "SOURCE_DATE_EPOCH")
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Package date ${CRLINK_CHANGELOG_DATE}, from ${date_source}")
# cpack stamps every file of the package with it (packaging/stage.cmake).
# It reads it from this file, not from its own configuration: cpack loads
# that before it builds the tree, which configures again after a commit.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/source-date-epoch CONTENT "${CRLINK_SOURCE_DATE_EPOCH}\n")
set(CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE ${PROJECT_BINARY_DIR}/packaging/source-date-epoch)

# The maintainer scripts of both packages: an upgrade from, or the
# replacement of, crlink-tools 1.0.0 keeps the maker's files that a user
# copied over the ones it shipped (packaging/maker-files.sh says how).
file(READ ${PROJECT_SOURCE_DIR}/packaging/maker-files.sh CRLINK_MAKER_FILES)
string(REGEX REPLACE "^# SPDX-License-Identifier: MIT\n# shellcheck shell=sh\n" "" CRLINK_MAKER_FILES
       "${CRLINK_MAKER_FILES}") # each script has its own
string(STRIP "${CRLINK_MAKER_FILES}" CRLINK_MAKER_FILES)
string(CONFIGURE "${CRLINK_MAKER_FILES}" CRLINK_MAKER_FILES @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/maker-files.sh)
foreach(script IN ITEMS preinst postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/${script})
endforeach()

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
# packaging/stage.cmake strips the staged files the way dh_strip does.
set(CPACK_STRIP_FILES OFF)
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "No strip program (CMAKE_STRIP): the package needs one (Debian package binutils)")
endif()
set(CPACK_CRLINK_STRIP "${CMAKE_STRIP}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

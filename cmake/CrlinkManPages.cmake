# SPDX-License-Identifier: MIT
# crlink_man_page(PAGE): installs a man page of the current source folder,
# e.g. korven_demo.1, with @PROJECT_VERSION@ and @CRLINK_MAN_ENVIRONMENT@ (the
# ENVIRONMENT section every tool shares, doc/environment.man) filled in, and
# gzipped as Debian
# wants it (gzip -9n: no name, no time stamp, so every build gives the same
# bytes).  The section is the last character of the file name.
function(crlink_man_page page)
  get_filename_component(name "${page}" NAME)
  file(READ "${PROJECT_SOURCE_DIR}/doc/environment.man" CRLINK_MAN_ENVIRONMENT)
  string(STRIP "${CRLINK_MAN_ENVIRONMENT}" CRLINK_MAN_ENVIRONMENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/doc/environment.man")
  configure_file("${page}" "${CMAKE_CURRENT_BINARY_DIR}/${name}" @ONLY)
  crlink_install_man_page("${CMAKE_CURRENT_BINARY_DIR}/${name}")
endfunction()

# crlink_install_man_page(FILE): gzips and installs a man page made in the
# build tree (FILE must be an absolute path there).
function(crlink_install_man_page file)
  get_filename_component(name "${file}" NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  if(NOT section)
    message(FATAL_ERROR "man page ${name}: the name does not end in a section number")
  endif()
  add_custom_command(OUTPUT "${file}.gz"
    COMMAND gzip -9nkf "${file}"
    DEPENDS "${file}"
    COMMENT "Compressing man page ${name}")
  add_custom_target("man_${name}" ALL DEPENDS "${file}.gz")
  install(FILES "${file}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()

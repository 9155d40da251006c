# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files it has installed into
# its staging folder, one folder per component, before it makes the
# packages: adds what only a package carries, so that "cmake --install" puts
# none of it into a prefix, strips the programs and libraries, and gives
# every file and folder its mode, whatever the umask of the build.
#
# Reads CPACK_TEMPORARY_INSTALL_DIRECTORY (the staging folder, set by cpack),
# CPACK_COMPONENTS_ALL and CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME, and
# CPACK_CRLINK_<COMPONENT>_LINTIAN_OVERRIDES, CPACK_CRLINK_STRIP and
# CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE (set by cmake/CrlinkPackaging.cmake).
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" comp)
  set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
  set(package "${CPACK_DEBIAN_${comp}_PACKAGE_NAME}")
  if(NOT IS_DIRECTORY "${stage}/usr")
    message(FATAL_ERROR "packaging/stage.cmake: no usr/ in the staging folder ${stage} of ${package}")
  endif()

  # The package's lintian overrides, if it has any, each with its reason in
  # the file.  (file(INSTALL) would put it under DESTDIR, which cpack still
  # sets.)
  set(overrides "${CPACK_CRLINK_${comp}_LINTIAN_OVERRIDES}")
  if(overrides)
    file(MAKE_DIRECTORY "${stage}/usr/share/lintian/overrides")
    configure_file("${overrides}" "${stage}/usr/share/lintian/overrides/${package}" COPYONLY)
  endif()

  # Stripped as a Debian package build strips (dh_strip): no debug
  # information (there is no -dbgsym package), no symbol table, and no
  # .comment (the compilers' names) or .note section; shared libraries keep
  # only the symbols that their users need.
  file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/usr/bin/*" "${stage}/usr/lib/*")
  foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    set(strip_options --remove-section=.comment --remove-section=.note)
    get_filename_component(name "${file}" NAME)
    if(name MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND strip_options --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_CRLINK_STRIP}" ${strip_options} "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "packaging/stage.cmake: ${CPACK_CRLINK_STRIP} ${strip_options} ${file} failed")
    endif()
  endforeach()

  # Modes as Debian has them: 0755 for folders (the staging folder itself
  # too) and programs, 0644 for every other file, whatever the umask under
  # which the build, the install and this script made them.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/*")
  foreach(entry IN ITEMS "${stage}" LISTS entries)
    if(IS_SYMLINK "${entry}")
      continue()
    endif()
    if(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
    elseif(entry MATCHES "/usr/(s?bin|libexec)/[^/]+$")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endforeach()

# The time stamp of every file in the package: the date of the changelog's
# top entry, chosen at configure time, so that two builds of one commit give
# the same package whatever the time of the build.
file(READ "${CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE}" epoch)
string(STRIP "${epoch}" epoch)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_POST_BUILD_SCRIPTS) on each package it has made
# (CPACK_PACKAGE_FILES): writes the Installed-Size that dpkg-gencontrol
# would, and rebuilds the package's outer archive and control archive with
# fixed owners, modes, order and time stamps, so that the umask of the
# build changes none of their bytes.
#
# dpkg-gencontrol counts, in KiB, every object of the package's build folder
# (its files, and the control files that are there by then: all but control
# and md5sums): a file or a link by its size rounded up, a hard link once,
# and every other object (a folder) as 1.
#
# The control archive keeps the control file, the md5sums and the files
# that the package names (CPACK_DEBIAN_<COMPONENT>_PACKAGE_CONTROL_EXTRA):
# not the postinst and postrm that cpack writes to call ldconfig beside a
# shared library, which the ldconfig trigger registers instead.
#
# Reads CPACK_COMPONENTS_ALL, CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME and
# _PACKAGE_CONTROL_EXTRA, and CPACK_CRLINK_AR and
# CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE (set by cmake/CrlinkPackaging.cmake).
find_program(tar_program tar REQUIRED)
find_program(gzip_program gzip REQUIRED)
file(READ "${CPACK_CRLINK_SOURCE_DATE_EPOCH_FILE}" epoch)
string(STRIP "${epoch}" epoch)

# kib(VAR BYTES): BYTES in KiB, rounded up.
function(kib var bytes)
  math(EXPR result "(${bytes} + 1023) / 1024")
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# run(ARGS...): the command, run in ${work}, or a fatal error.
macro(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${ARGN} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging/finish.cmake: ${ARGN} failed: ${errors}")
  endif()
endmacro()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.finish")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/control")
  run(${CPACK_CRLINK_AR} t "${deb}")
  string(REGEX MATCHALL "[^\n]+" members "${output}")
  list(GET members 1 control_member)
  list(GET members 2 data_member)
  if(NOT members MATCHES "^debian-binary;control\\.tar[.a-z]*;data\\.tar[.a-z]*$")
    message(FATAL_ERROR "packaging/finish.cmake: ${deb} holds ${members}")
  endif()
  run(${CPACK_CRLINK_AR} x "${deb}")

  # The package's files: one line each in tar's long listing.
  set(size 1) # the build folder itself
  run(${tar_program} -tvf ${data_member})
  string(REGEX MATCHALL "[^\n]+" entries "${output}")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^-[^ ]* +[^ ]+ +([0-9]+) ")
      kib(entry_size ${CMAKE_MATCH_1})
      math(EXPR size "${size} + ${entry_size}")
    elseif(NOT entry MATCHES "^h")
      math(EXPR size "${size} + 1")
    endif()
  endforeach()
  run(${tar_program} -xpf ${control_member} -C control)
  file(STRINGS "${work}/control/control" package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package "${package}")
  set(wanted control md5sums)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" comp)
    if(CPACK_DEBIAN_${comp}_PACKAGE_NAME STREQUAL package)
      foreach(extra IN LISTS CPACK_DEBIAN_${comp}_PACKAGE_CONTROL_EXTRA)
        get_filename_component(extra "${extra}" NAME)
        list(APPEND wanted "${extra}")
      endforeach()
    endif()
  endforeach()
  file(GLOB control_files RELATIVE "${work}/control" "${work}/control/*")
  foreach(name IN LISTS control_files)
    if(NOT name IN_LIST wanted)
      file(REMOVE "${work}/control/${name}")
    endif()
  endforeach()
  math(EXPR size "${size} + 1") # DEBIAN/
  file(GLOB control_files RELATIVE "${work}/control" "${work}/control/*")
  foreach(name IN LISTS control_files)
    if(NOT name MATCHES "^(control|md5sums)$")
      file(SIZE "${work}/control/${name}" bytes)
      kib(entry_size ${bytes})
      math(EXPR size "${size} + ${entry_size}")
    endif()
    if(name MATCHES "^(preinst|postinst|prerm|postrm|config)$")
      file(CHMOD "${work}/control/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${work}/control/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(CHMOD "${work}/control" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
             WORLD_READ WORLD_EXECUTE)
  file(READ "${work}/control/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  if(NOT control MATCHES "\nInstalled-Size: ${size}\n")
    message(FATAL_ERROR "packaging/finish.cmake: no Installed-Size in the control file of ${deb}")
  endif()
  file(WRITE "${work}/control/control" "${control}")

  run(${tar_program} --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
      -cf control.tar -C control .)
  run(${gzip_program} -9nf control.tar)
  file(REMOVE "${deb}")
  file(CHMOD "${work}/debian-binary" "${work}/${data_member}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(${CPACK_CRLINK_AR} rcD "${deb}" debian-binary control.tar.gz ${data_member})
  file(REMOVE_RECURSE "${work}")
endforeach()

# SPDX-License-Identifier: MIT
# crlink_check_lab_tools(TARGET...): in a lab build, after each tool is
# linked, checks with nm that it defines none of the functions of libcrlink.h
# (the front layer is __wrap_NAME, the emulation crlink_emu_NAME) and that
# each of them, which the front layer calls as __real_NAME, resolves into
# CRLINK_LIBRARY's dynamic symbols.  A failed check fails the build.
find_program(CRLINK_NM NAMES ${CMAKE_NM} nm REQUIRED)
set(crlink_lab_check_script "${CMAKE_CURRENT_LIST_DIR}/check_lab_tool.cmake")
set(crlink_nm_defined_script "${CMAKE_CURRENT_LIST_DIR}/nm_defined.cmake")

function(crlink_check_lab_tools)
  list(JOIN CRLINK_FUNCTIONS "," functions)
  foreach(tool IN LISTS ARGN)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${tool}.lab_checked")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DNM=${CRLINK_NM} -DTOOL=$<TARGET_FILE:${tool}>
              -DLIBRARY=${CRLINK_LIBRARY} -DFUNCTIONS=${functions} -P ${crlink_lab_check_script}
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${tool} "${crlink_lab_check_script}" "${crlink_nm_defined_script}"
      COMMENT "Checking the lab build's ${tool}: no libcrlink.h name defined, all in ${CRLINK_LIBRARY}"
      VERBATIM)
    add_custom_target(${tool}_lab_check ALL DEPENDS "${stamp}")
  endforeach()
endfunction()

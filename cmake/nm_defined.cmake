# SPDX-License-Identifier: MIT
# crlink_nm_defined(FILE TABLES TYPES OUT [OPTIONAL]), for the scripts that
# check a built file's symbols with nm: sets OUT to the names that FILE
# defines in its symbol TABLES ("static", "dynamic", or both), of the nm
# symbol types TYPES (a regular-expression class, such as "[TtWiV]"), the
# version of a versioned name left off.  A failing nm stops the script,
# unless OPTIONAL: then a table that nm cannot read (a stripped file's
# static one) lists nothing.
function(crlink_nm_defined file tables types out)
  set(names "")
  foreach(table IN LISTS tables)
    set(table_option "")
    if(table STREQUAL "dynamic")
      set(table_option "-D")
    endif()
    execute_process(COMMAND ${NM} ${table_option} --defined-only "${file}"
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      if("OPTIONAL" IN_LIST ARGN)
        continue()
      endif()
      message(FATAL_ERROR "${NM} ${table_option} --defined-only ${file} failed: ${error}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-fA-F]* *${types} ([^ @]+)")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DTOOL=file -DLIBRARY=libcrlink.so -DFUNCTIONS=a,b,... -P check_lab_tool.cmake
#
# Fails (exit status 1, one line per finding) if TOOL defines any of
# FUNCTIONS, or if LIBRARY's dynamic symbol table lacks one of them.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" functions "${FUNCTIONS}")

# The names that `nm ARGS FILE` lists as defined.
function(defined_names file out)
  set(names "")
  foreach(table "" "-D")
    execute_process(COMMAND ${NM} ${table} --defined-only "${file}"
                    OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0)
      string(REGEX MATCHALL "[^\n]+" lines "${listing}")
      foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
          list(APPEND names "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_names("${TOOL}" tool_names)
execute_process(COMMAND ${NM} -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${LIBRARY} failed: ${error}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(library_names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[TtWwiV] ([^ @]+)")
    list(APPEND library_names "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(faults "")
foreach(name IN LISTS functions)
  if(name IN_LIST tool_names)
    string(APPEND faults "${TOOL} defines ${name}, a function of libcrlink.h: its calls would not reach the front layer or the maker's library\n")
  endif()
  if(NOT name IN_LIST library_names)
    string(APPEND faults "${LIBRARY} does not define ${name} in its dynamic symbols: __real_${name} of the front layer does not resolve into it\n")
  endif()
endforeach()
if(faults)
  message(NOTICE "${faults}")
  message(FATAL_ERROR "lab build check of ${TOOL} failed")
endif()

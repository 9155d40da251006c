# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DTOOL=file -DLIBRARY=libcrlink.so -DFUNCTIONS=a,b,... -P check_lab_tool.cmake
#
# Fails (exit status 1, one line per finding) if TOOL defines any of
# FUNCTIONS, or if LIBRARY's dynamic symbol table lacks one of them.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/nm_defined.cmake")
string(REPLACE "," ";" functions "${FUNCTIONS}")
# Any definition in the tool counts, in either table.
crlink_nm_defined("${TOOL}" "static;dynamic" "[A-Za-z]" tool_names OPTIONAL)
crlink_nm_defined("${LIBRARY}" "dynamic" "[TtWwiV]" library_names)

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

# SPDX-License-Identifier: MIT
# cmake -DNM=nm -DFILE=file -DFUNCTIONS=a,b,... -DPREFIX=p -DTABLE=static|dynamic
#       -DEXACT=ON|OFF "-DPIECE=text" -P check_defined_functions.cmake
#
# After a library is built: fails (one line per finding) if FILE does not
# define PREFIXNAME for each NAME of FUNCTIONS in its symbol table (TABLE
# dynamic: its exports), or, with EXACT, if it exports any other function.
# PIECE says where the missing definition belongs.  GNU ld takes a version
# script that names a symbol nobody defines without a word, so this is the
# check that the shared library exports every function of the list.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/nm_defined.cmake")
string(REPLACE "," ";" functions "${FUNCTIONS}")
crlink_nm_defined("${FILE}" "${TABLE}" "[TtWiV]" defined)

set(faults "")
set(expected "")
foreach(name IN LISTS functions)
  list(APPEND expected "${PREFIX}${name}")
  if(NOT "${PREFIX}${name}" IN_LIST defined)
    string(APPEND faults "${FILE} does not define ${PREFIX}${name}: ${PIECE}\n")
  endif()
endforeach()
if(EXACT)
  foreach(name IN LISTS defined)
    if(NOT name IN_LIST expected)
      string(APPEND faults "${FILE} exports ${name}, which is no function of contract/crlink_functions.h\n")
    endif()
  endforeach()
endif()
if(faults)
  message(NOTICE "${faults}")
  message(FATAL_ERROR "${FILE} lacks functions of contract/crlink_functions.h")
endif()

# SPDX-License-Identifier: MIT
# cmake -DFUNCTIONS_DIR=dir -DEXPECTED=a;b;... -P all_functions_called.cmake
# Fails unless the *.functions files of FUNCTIONS_DIR (one function name a
# line, each the calls of one tool that reached the stand-in and were traced
# one for one) name together every function of EXPECTED.
file(GLOB lists "${FUNCTIONS_DIR}/*.functions")
set(called "")
foreach(list_file IN LISTS lists)
  file(STRINGS "${list_file}" names)
  list(APPEND called ${names})
endforeach()
set(missing "")
foreach(name IN LISTS EXPECTED)
  list(FIND called "${name}" at)
  if(at EQUAL -1)
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not called through the lab build's front layer: ${missing}")
endif()
list(LENGTH EXPECTED count)
message(STATUS "all ${count} functions of libcrlink.h reached the stand-in and were traced")

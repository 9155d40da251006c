# SPDX-License-Identifier: MIT
# CRLINK_FUNCTIONS: the sixteen function names of libcrlink.h, read from the
# one list in front/crlink_functions.h.  The --wrap flags of a lab build, the
# build checks and the shared library's version script take them from here.
set(crlink_functions_list "${PROJECT_SOURCE_DIR}/front/crlink_functions.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_functions_list}")
file(READ "${crlink_functions_list}" crlink_functions_text)
string(REGEX MATCHALL "\nFUNCTION\\([^,\n]+, *[A-Za-z_][A-Za-z0-9_]*," crlink_function_heads
       "${crlink_functions_text}")
set(CRLINK_FUNCTIONS "")
foreach(head IN LISTS crlink_function_heads)
  string(REGEX REPLACE "^\nFUNCTION\\([^,]+, *([A-Za-z0-9_]+),$" "\\1" name "${head}")
  list(APPEND CRLINK_FUNCTIONS "${name}")
endforeach()
list(LENGTH CRLINK_FUNCTIONS crlink_function_count)
if(NOT crlink_function_count EQUAL 16)
  message(FATAL_ERROR "front/crlink_functions.h lists ${crlink_function_count} functions, not the 16 of libcrlink.h")
endif()

# SPDX-License-Identifier: MIT
# CRLINK_FUNCTIONS: the sixteen function names of libcrlink.h, read from the
# one list in contract/crlink_functions.h.  The --wrap flags of a lab build, the
# build checks and the shared library's version script take them from here.
set(crlink_functions_list "${PROJECT_SOURCE_DIR}/contract/crlink_functions.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_functions_list}")
file(READ "${crlink_functions_list}" crlink_functions_text)
string(REGEX MATCHALL "\nFUNCTION\\([^,\n]+, *[A-Za-z_][A-Za-z0-9_]*," crlink_function_heads
       "${crlink_functions_text}")
set(CRLINK_FUNCTIONS "")
foreach(head IN LISTS crlink_function_heads)
  string(REGEX REPLACE "^\nFUNCTION\\([^,]+, *([A-Za-z0-9_]+),$" "\\1" name "${head}")
  list(APPEND CRLINK_FUNCTIONS "${name}")
endforeach()
# The list must name exactly the functions that include/libcrlink.h declares
# (one declaration a line: RESULT NAME(...);).
set(crlink_functions_header "${PROJECT_SOURCE_DIR}/include/libcrlink.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_functions_header}")
file(STRINGS "${crlink_functions_header}" crlink_declarations
     REGEX "^[A-Za-z_][A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(.*\\);$")
set(crlink_declared "")
foreach(declaration IN LISTS crlink_declarations)
  string(REGEX REPLACE "^[A-Za-z_][A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(.*$" "\\1" name "${declaration}")
  list(APPEND crlink_declared "${name}")
endforeach()
set(crlink_unlisted ${crlink_declared})
list(REMOVE_ITEM crlink_unlisted ${CRLINK_FUNCTIONS})
set(crlink_undeclared ${CRLINK_FUNCTIONS})
list(REMOVE_ITEM crlink_undeclared ${crlink_declared})
if(crlink_unlisted OR crlink_undeclared OR NOT crlink_declared)
  message(FATAL_ERROR "contract/crlink_functions.h and include/libcrlink.h differ: declared but not "
                      "listed: ${crlink_unlisted}; listed but not declared: ${crlink_undeclared}")
endif()
list(LENGTH CRLINK_FUNCTIONS CRLINK_FUNCTION_COUNT)

# crlink_export_only_functions(TARGET): TARGET, a shared library, exports
# the sixteen functions and nothing else (a linker version script made from
# CRLINK_FUNCTIONS): no helper of ours and no libstdc++ template instance
# (some of which would be GNU-unique symbols) becomes part of its ABI.
function(crlink_export_only_functions target)
  set(script "${PROJECT_BINARY_DIR}/crlink-functions.map")
  set(text "/* The exports of the shared library: the functions of libcrlink.h. */\n{\n  global:\n")
  foreach(name IN LISTS CRLINK_FUNCTIONS)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${script}" CONTENT "${text}" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()

# crlink_pic_hidden(TARGET): TARGET's objects are position-independent and
# keep their symbols hidden, so that they can go into libcrlink-emu.so.1
# (which exports the sixteen functions alone) as well as into a static
# library.
function(crlink_pic_hidden target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

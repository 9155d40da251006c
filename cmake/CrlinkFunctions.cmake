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

# Each function has its line in the description of the trace format, in
# doc/crlink-emu.md (a line of the format's block that begins with its name),
# and its row in the table of what each controller kind offers.
set(crlink_functions_doc "${PROJECT_SOURCE_DIR}/doc/crlink-emu.md")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_functions_doc}")
file(READ "${crlink_functions_doc}" crlink_doc_text)
string(FIND "${crlink_doc_text}" "\n| Function | KORVEN | TASLIN |\n" crlink_kinds_at)
if(crlink_kinds_at EQUAL -1)
  message(FATAL_ERROR "doc/crlink-emu.md: no table \"| Function | KORVEN | TASLIN |\" of what each kind offers")
endif()
string(SUBSTRING "${crlink_doc_text}" ${crlink_kinds_at} -1 crlink_kinds_table)
string(FIND "${crlink_kinds_table}" "\n\n" crlink_kinds_end)
string(SUBSTRING "${crlink_kinds_table}" 0 ${crlink_kinds_end} crlink_kinds_table)
# Discovery, open and close are every kind's and have no row there.
set(crlink_functions_of_every_kind crlink_devices_find crlink_device_open crlink_device_close)
set(crlink_missing_pieces "")
foreach(name IN LISTS CRLINK_FUNCTIONS)
  if(NOT crlink_doc_text MATCHES "\n${name}( [^\n]*)?\n")
    string(APPEND crlink_missing_pieces "  ${name}: doc/crlink-emu.md does not describe its trace line "
                                        "(the block under \"### The format\" has no line that begins with it)\n")
  endif()
  if(NOT name IN_LIST crlink_functions_of_every_kind AND NOT crlink_kinds_table MATCHES "`${name}`")
    string(APPEND crlink_missing_pieces "  ${name}: doc/crlink-emu.md does not say which kinds offer it "
                                        "(the table \"| Function | KORVEN | TASLIN |\" has no row that names it)\n")
  endif()
endforeach()

# The Python module names each function it wraps (the name its error
# messages give a failed call) in python/src; a function that it does not
# wrap is listed here, so that leaving one out is a choice.
set(crlink_functions_python_leaves_out "")
file(GLOB crlink_python_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/src/*.cpp")
set(crlink_python_text "")
foreach(source IN LISTS crlink_python_sources)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(APPEND crlink_python_text "${text}")
endforeach()
foreach(name IN LISTS CRLINK_FUNCTIONS)
  if(NOT name IN_LIST crlink_functions_python_leaves_out
     AND NOT crlink_python_text MATCHES "\"${name}\"")
    string(APPEND crlink_missing_pieces "  ${name}: the Python module (python/src) does not wrap it: no "
                                        "source there names \"${name}\" for its messages; wrap it, or add it "
                                        "to crlink_functions_python_leaves_out in cmake/CrlinkFunctions.cmake\n")
  endif()
endforeach()
if(crlink_missing_pieces)
  message(FATAL_ERROR "functions of contract/crlink_functions.h lack pieces:\n${crlink_missing_pieces}")
endif()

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

# crlink_check_defined_functions(TARGET PREFIX TABLE EXACT PIECE): after
# TARGET is built, checks with nm that it defines PREFIXNAME for each
# function of the list (TABLE dynamic: exports it), and with EXACT ON that
# it exports nothing else; a missing one fails the build with a line that
# names it and PIECE, where it belongs.
find_program(CRLINK_NM NAMES ${CMAKE_NM} nm REQUIRED)
set(crlink_defined_check_script "${CMAKE_CURRENT_LIST_DIR}/check_defined_functions.cmake")
function(crlink_check_defined_functions target prefix table exact piece)
  list(JOIN CRLINK_FUNCTIONS "," functions)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CRLINK_NM} -DFILE=$<TARGET_FILE:${target}> -DFUNCTIONS=${functions}
            -DPREFIX=${prefix} -DTABLE=${table} -DEXACT=${exact} "-DPIECE=${piece}"
            -P "${crlink_defined_check_script}"
    VERBATIM)
endfunction()

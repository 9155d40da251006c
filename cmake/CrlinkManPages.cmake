# SPDX-License-Identifier: MIT
# The tools' man pages, true for the build they come with.
#
# crlink_man_page(PAGE [COMPONENT C] [EXCLUDE_FROM_ALL]): installs a man page
# of the current source folder, e.g. korven_demo.1, gzipped as Debian wants it
# (gzip -9n: no name, no time stamp, so every build gives the same bytes),
# in the install component C (default: the tools').  The section is the last
# character of the file name.  Before that:
#   - a block between the lines `.\" if emulated` and `.\" end if` is kept
#     only in a build on the emulation, one between `.\" if lab` and
#     `.\" end if` only in a build with CRLINK_LIBRARY (the marker lines
#     themselves go);
#   - @PROJECT_VERSION@ is the version;
#   - @CRLINK_MAN_BUILD@ is a paragraph on what this build drives: emulated
#     controllers only, or the maker's library;
#   - a line @CRLINK_MAN_OPTIONS@ (a tool's page) is its OPTIONS section,
#     made at build time by tool_man_options from the table of options that
#     the tools' parser and --help use (examples/common/tool_option_table.cpp);
#   - @CRLINK_MAN_ENVIRONMENT@ is the part of the ENVIRONMENT section that
#     every tool shares: the variables, made from the one description of
#     them, doc/crlink-emu.md (its table of variables, and the items of its
#     table of faults), with what this build does with each.
set(crlink_man_source "${PROJECT_SOURCE_DIR}/doc/crlink-emu.md")
string(ASCII 1 crlink_man_semicolon) # a ; while the text is in CMake lists
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_man_source}")

# crlink_man_inline(VAR TEXT): Markdown's inline `code` (bold) and *italic*
# as roff; a backslash is escaped, and a hyphen in code is a minus sign.
function(crlink_man_inline var text)
  string(REPLACE "\\" "\\e" text "${text}")
  set(out "")
  while(text MATCHES "^([^`]*)`([^`]*)`(.*)$")
    set(before "${CMAKE_MATCH_1}")
    set(code "${CMAKE_MATCH_2}")
    set(text "${CMAKE_MATCH_3}")
    string(REPLACE "-" "\\-" code "${code}")
    string(APPEND out "${before}\\fB${code}\\fR")
  endwhile()
  string(APPEND out "${text}")
  string(REGEX REPLACE "\\*([^* ][^*]*)\\*" "\\\\fI\\1\\\\fR" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# crlink_man_table(VAR HEADER): the rows of the Markdown table under the
# header row HEADER, as a list of "FIRST<tab>SECOND" cells (a ; in a cell is
# kept as crlink_man_semicolon).
function(crlink_man_table var header)
  file(READ "${crlink_man_source}" text)
  string(REPLACE ";" "${crlink_man_semicolon}" text "${text}")
  string(FIND "${text}" "\n${header}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "${crlink_man_source}: no table \"${header}\"")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n\n" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  string(REGEX MATCHALL "\n\\|[^\n]*" lines "${text}")
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\n\\|[-: |]+$") # the row under the header
      continue()
    endif()
    if(line MATCHES "^\n\\| *([^|]*[^| ]) *\\| *(.*[^| ]) *\\|$")
      list(APPEND rows "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_AT rows 0) # the header row
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

# What a lab build does with each variable, beside what the emulation does.
set(crlink_man_lab_CRLINK_EMULATE
    "Set, even empty or with a mistake in it, it selects the emulation: no call reaches the maker's \
library, and the first discovery says so on standard error.")
set(crlink_man_lab_CRLINK_REPLAY
    "No call then reaches the maker's library, and the first discovery says so on standard error.")
set(crlink_man_lab_CRLINK_FAULTS
    "Faults apply to the emulation only (a replay ignores them): set without \\fBCRLINK_EMULATE\\fR \
or \\fBCRLINK_REPLAY\\fR, it is a mistake, reported in one line on standard error, and no call \
reaches the maker's library (discovery finds nothing).")
set(crlink_man_lab_CRLINK_TRACE "It works on the maker's library too.")

# The ENVIRONMENT text and the build paragraph, made once per configure.
crlink_man_table(crlink_man_variables "| Variable | Meaning |")
crlink_man_table(crlink_man_faults "| Item | Effect |")
set(fault_items "")
foreach(row IN LISTS crlink_man_faults)
  string(REGEX REPLACE "\t.*" "" item "${row}")
  crlink_man_inline(item "${item}")
  list(APPEND fault_items "${item}")
endforeach()
list(JOIN fault_items ", " fault_items)
if(CRLINK_LIBRARY)
  string(CONCAT CRLINK_MAN_ENVIRONMENT
    ".PP\nThis build reaches the controllers through the maker's library\n"
    ".B libcrlink\n"
    "(the option\n.B \\-\\-version\nnames its file),\n"
    "and, with none of these variables set, every call goes there.\n"
    "With\n.B CRLINK_EMULATE\nor\n.B CRLINK_REPLAY\nset, the tool acts on no crate.\n"
    "The variables are read by the layer in front of the library:")
  string(CONCAT CRLINK_MAN_BUILD
    ".PP\nThis build drives the real controllers, through the maker's library\n"
    ".BR libcrlink .\n"
    "To try it without acting on a crate, set\n.B CRLINK_EMULATE\n"
    "(emulated controllers) or\n.B CRLINK_REPLAY\n(a recorded trace); see ENVIRONMENT.")
else()
  string(CONCAT CRLINK_MAN_ENVIRONMENT
    ".PP\nThis build drives emulated controllers only, and never reaches a real controller.\n"
    "The emulation reads:")
  string(CONCAT CRLINK_MAN_BUILD
    ".PP\nThis build of the tool drives emulated controllers only\n"
    ".RB ( crlink\\-emu (7)):\nit never reaches a real controller.")
endif()
foreach(row IN LISTS crlink_man_variables)
  string(REGEX MATCH "^`([A-Z_]+)`\t(.*)$" matched "${row}")
  if(NOT matched)
    message(FATAL_ERROR "${crlink_man_source}: a row of the table of variables is not | `NAME` | meaning |: ${row}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  crlink_man_inline(meaning "${CMAKE_MATCH_2}")
  string(APPEND CRLINK_MAN_ENVIRONMENT "\n.TP\n.B ${name}\n${meaning}")
  if(name STREQUAL "CRLINK_FAULTS")
    string(APPEND CRLINK_MAN_ENVIRONMENT ": ${fault_items}")
  endif()
  string(APPEND CRLINK_MAN_ENVIRONMENT ".")
  if(CRLINK_LIBRARY AND DEFINED crlink_man_lab_${name})
    string(APPEND CRLINK_MAN_ENVIRONMENT "\n${crlink_man_lab_${name}}")
  endif()
endforeach()
string(APPEND CRLINK_MAN_ENVIRONMENT "\n.PP\n.BR crlink\\-emu (7)\ndescribes every value.")
string(REPLACE "${crlink_man_semicolon}" ";" CRLINK_MAN_ENVIRONMENT "${CRLINK_MAN_ENVIRONMENT}")

function(crlink_man_page page)
  get_filename_component(name "${page}" NAME)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/${page}")
  file(READ "${source}" text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  if(CRLINK_LIBRARY)
    set(kept lab)
  else()
    set(kept emulated)
  endif()
  string(LENGTH "\n.\\\" end if" end_marker_length)
  set(out "")
  while(TRUE)
    string(REGEX MATCH "\n\\.\\\\\" if ([a-z]+)\n" marker "${text}")
    if(NOT marker)
      break()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    if(NOT kind MATCHES "^(emulated|lab)$")
      message(FATAL_ERROR "${source}: unknown block kind \"${kind}\" (emulated or lab)")
    endif()
    string(FIND "${text}" "${marker}" start)
    string(LENGTH "${marker}" marker_length)
    string(SUBSTRING "${text}" 0 ${start} before)
    math(EXPR body_start "${start} + ${marker_length}")
    string(SUBSTRING "${text}" ${body_start} -1 text)
    string(FIND "${text}" "\n.\\\" end if\n" end)
    if(end LESS 0)
      message(FATAL_ERROR "${source}: \".\\\" if ${kind}\" without \".\\\" end if\"")
    endif()
    string(SUBSTRING "${text}" 0 ${end} body)
    math(EXPR rest_start "${end} + ${end_marker_length}")
    string(SUBSTRING "${text}" ${rest_start} -1 text)
    string(APPEND out "${before}")
    if(kind STREQUAL kept)
      string(APPEND out "\n${body}")
    endif()
  endwhile()
  string(APPEND out "${text}")
  # A tool's OPTIONS section is made at build time from the options table,
  # which its --help prints too (tool_man_options): the line stays for it.
  set(CRLINK_MAN_OPTIONS "@CRLINK_MAN_OPTIONS@")
  string(CONFIGURE "${out}" out @ONLY)
  set(page "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  if(out MATCHES "\n@CRLINK_MAN_OPTIONS@\n")
    string(REGEX REPLACE "\\.[0-9]$" "" tool "${name}")
    file(CONFIGURE OUTPUT "${page}.in" CONTENT "${out}")
    add_custom_command(OUTPUT "${page}"
      COMMAND tool_man_options ${tool} ${kept} "${page}.in" "${page}"
      DEPENDS tool_man_options "${page}.in"
      COMMENT "Making the OPTIONS section of ${name} from the options table")
  else()
    file(CONFIGURE OUTPUT "${page}" CONTENT "${out}")
  endif()
  crlink_install_man_page("${page}" ${ARGN})
endfunction()

# crlink_install_man_page(FILE [COMPONENT C] [EXCLUDE_FROM_ALL]): gzips and
# installs a man page made in the build tree (FILE must be an absolute path
# there).
function(crlink_install_man_page file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "COMPONENT" "")
  set(install_options "")
  if(arg_COMPONENT)
    list(APPEND install_options COMPONENT ${arg_COMPONENT})
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND install_options EXCLUDE_FROM_ALL)
  endif()
  get_filename_component(name "${file}" NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  if(NOT section)
    message(FATAL_ERROR "man page ${name}: the name does not end in a section number")
  endif()
  add_custom_command(OUTPUT "${file}.gz"
    COMMAND gzip -9nkf "${file}"
    DEPENDS "${file}"
    COMMENT "Compressing man page ${name}")
  add_custom_target("man_${name}" ALL DEPENDS "${file}.gz")
  install(FILES "${file}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" ${install_options})
endfunction()

# SPDX-License-Identifier: MIT
# crlink_variables_header(OUTPUT): writes OUTPUT, a C++ header with the names
# of the variables the front layer knows, read from the one description of
# them, doc/crlink-emu.md: its table of variables (read at run time) and its
# table of build settings (known, and ignored at run time).  Any other
# CRLINK_ name in the environment is taken for a misspelt one.  Uses
# crlink_man_table of CrlinkManPages.cmake, which reads the man pages'
# ENVIRONMENT from the same table.
function(crlink_variables_names var header)
  crlink_man_table(rows "${header}")
  set(names "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^`(CRLINK_[A-Z_]+)`\t")
      message(FATAL_ERROR "${crlink_man_source}: a row of the table \"${header}\" is not | `CRLINK_NAME` | meaning |: ${row}")
    endif()
    string(APPEND names "    \"${CMAKE_MATCH_1}\",\n")
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

function(crlink_variables_header output)
  crlink_variables_names(variables "| Variable | Meaning |")
  crlink_variables_names(settings "| Build setting | Meaning |")
  file(CONFIGURE OUTPUT "${output}" CONTENT [[
// Made by cmake/CrlinkVariables.cmake from doc/crlink-emu.md: edit the tables there.
#pragma once

#include <string_view>

namespace crlink::front {

// The variables that the front layer reads, as the table of variables lists them.
inline constexpr std::string_view kVariables[] = {
@variables@};

// The build settings: known names, which nothing reads at run time.
inline constexpr std::string_view kBuildSettings[] = {
@settings@};

} // namespace crlink::front
]] @ONLY)
endfunction()

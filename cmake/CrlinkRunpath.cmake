# SPDX-License-Identifier: MIT
# crlink_linker_searches(DIR VAR): VAR is TRUE when the dynamic linker finds
# a library in DIR without being told where to look: DIR is one of its
# trusted folders (/lib, /usr/lib and their multiarch folders) or a folder
# that /etc/ld.so.conf names, directly or through its include lines.  Both
# DIR and every listed folder are compared as real paths, so /lib and
# /usr/lib of a merged-/usr system are the same folder.  A lab build records
# any other folder of the maker's library in its tools (RUNPATH).
#
# CRLINK_LD_SO_CONF (default /etc/ld.so.conf) and CRLINK_MULTIARCH (default
# CMAKE_LIBRARY_ARCHITECTURE) may be set before the call; the tests set them.
function(crlink_ld_so_conf_dirs file depth var)
  set(dirs "")
  if(depth GREATER 4 OR NOT EXISTS "${file}")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(base "${file}" DIRECTORY)
  file(STRINGS "${file}" lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^include[ \t]+(.+)$")
      set(pattern "${CMAKE_MATCH_1}")
      if(NOT IS_ABSOLUTE "${pattern}")
        set(pattern "${base}/${pattern}")
      endif()
      file(GLOB included "${pattern}")
      list(SORT included)
      math(EXPR next "${depth} + 1")
      foreach(part IN LISTS included)
        crlink_ld_so_conf_dirs("${part}" ${next} part_dirs)
        list(APPEND dirs ${part_dirs})
      endforeach()
    elseif(line MATCHES "^/")
      list(APPEND dirs "${line}")
    endif()
  endforeach()
  set(${var} "${dirs}" PARENT_SCOPE)
endfunction()

function(crlink_linker_searches dir var)
  if(NOT DEFINED CRLINK_LD_SO_CONF)
    set(CRLINK_LD_SO_CONF /etc/ld.so.conf)
  endif()
  if(NOT DEFINED CRLINK_MULTIARCH)
    set(CRLINK_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(searched /lib /usr/lib)
  if(CRLINK_MULTIARCH)
    list(APPEND searched /lib/${CRLINK_MULTIARCH} /usr/lib/${CRLINK_MULTIARCH})
  endif()
  crlink_ld_so_conf_dirs("${CRLINK_LD_SO_CONF}" 0 configured)
  list(APPEND searched ${configured})
  get_filename_component(wanted "${dir}" REALPATH)
  foreach(candidate IN LISTS searched)
    get_filename_component(candidate_real "${candidate}" REALPATH)
    if(candidate STREQUAL dir OR candidate_real STREQUAL wanted)
      set(${var} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${var} FALSE PARENT_SCOPE)
endfunction()

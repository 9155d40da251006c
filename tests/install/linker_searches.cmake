# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P linker_searches.cmake
# Which folders of a maker's library a lab build records as the tools'
# RUNPATH: those the dynamic linker does not search, by its trusted folders
# and an ld.so.conf with include lines, comments and a nested include.
include("${SOURCE_DIR}/cmake/CrlinkRunpath.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/ld.so.conf.d" "${WORK_DIR}/more")
file(WRITE "${WORK_DIR}/ld.so.conf" "include ld.so.conf.d/*.conf\n# /opt/commented\n")
file(WRITE "${WORK_DIR}/ld.so.conf.d/libc.conf" "# libc default configuration\n/usr/local/lib\n")
file(WRITE "${WORK_DIR}/ld.so.conf.d/vendor.conf" "  /opt/vendor/lib   # a comment after it\ninclude ${WORK_DIR}/more/*.conf\n")
file(WRITE "${WORK_DIR}/more/nested.conf" "/srv/nested/lib\n")
file(WRITE "${WORK_DIR}/ld.so.conf.d/not-a-conf.txt" "/opt/ignored\n")
set(CRLINK_LD_SO_CONF "${WORK_DIR}/ld.so.conf")
set(CRLINK_MULTIARCH x86_64-linux-gnu)

# FOLDER|searched: TRUE (no RUNPATH) or FALSE (RUNPATH)
set(cases
  "/lib|TRUE" "/usr/lib|TRUE" "/lib/x86_64-linux-gnu|TRUE" "/usr/lib/x86_64-linux-gnu|TRUE"
  "/usr/local/lib|TRUE" "/opt/vendor/lib|TRUE" "/srv/nested/lib|TRUE"
  "/opt/commented|FALSE" "/opt/ignored|FALSE" "/opt/maker/lib|FALSE" "/home/user/maker|FALSE"
  "/usr/lib/i386-linux-gnu|FALSE" "/usr/local/lib/x86_64-linux-gnu|FALSE")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 folder)
  list(GET case 1 expected)
  crlink_linker_searches("${folder}" searched)
  if(NOT searched STREQUAL expected)
    message(SEND_ERROR "${folder}: the linker searches it: ${searched}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()
# A link to a searched folder is that folder.
file(CREATE_LINK /usr/lib "${WORK_DIR}/link-to-usr-lib" SYMBOLIC)
crlink_linker_searches("${WORK_DIR}/link-to-usr-lib" searched)
if(NOT searched)
  message(SEND_ERROR "${WORK_DIR}/link-to-usr-lib, a link to /usr/lib, is taken for a folder the linker does not search")
  set(failed 1)
endif()
if(NOT failed)
  message(STATUS "the folders the dynamic linker searches need no RUNPATH; every other one does")
endif()

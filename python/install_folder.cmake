# SPDX-License-Identifier: MIT
# Run by cmake --install before the package crlink is installed, with
# CRLINK_PYTHON and CRLINK_PYTHON_DIR set: sets crlink_python_folder, the
# folder under CMAKE_INSTALL_PREFIX that the package goes into.  That is the
# first folder of CRLINK_PYTHON's own search path (python -I: no PYTHONPATH,
# no user folder) that is a site-packages or dist-packages folder under
# PREFIX/lib, so that this Python imports the package with no PYTHONPATH:
# for Debian's /usr/bin/python3, lib/python3.11/dist-packages under
# /usr/local and lib/python3/dist-packages under /usr.  Under a prefix where
# it looks in no such folder, CRLINK_PYTHON_DIR, and a line that says so.
set(crlink_python_query [=[
import os, sys
prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
for entry in sys.path:
    folder = os.path.relpath(os.path.normpath(entry), prefix)
    parts = folder.split(os.sep)
    if len(parts) > 1 and parts[0].startswith("lib") and parts[-1] in ("site-packages", "dist-packages"):
        print(folder, end="")
        break
]=])
execute_process(COMMAND "${CRLINK_PYTHON}" -I -c "${crlink_python_query}" "${CMAKE_INSTALL_PREFIX}"
                OUTPUT_VARIABLE crlink_python_folder RESULT_VARIABLE crlink_python_status)
if(NOT crlink_python_status EQUAL 0)
  message(FATAL_ERROR "cannot ask ${CRLINK_PYTHON} where it looks for packages")
endif()
if(crlink_python_folder STREQUAL "")
  set(crlink_python_folder "${CRLINK_PYTHON_DIR}")
  message(STATUS "${CRLINK_PYTHON} looks for packages in no folder under ${CMAKE_INSTALL_PREFIX}: "
                 "the package crlink goes into ${CMAKE_INSTALL_PREFIX}/${crlink_python_folder}, "
                 "which it imports from with PYTHONPATH=${CMAKE_INSTALL_PREFIX}/${crlink_python_folder}")
endif()

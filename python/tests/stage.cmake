# SPDX-License-Identifier: MIT
# cmake -DBUILD=dir -DSTAGE=dir -P stage.cmake: installs the build's Python
# package afresh into STAGE, where the tests import it from.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component python --prefix "${STAGE}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --component python failed")
endif()

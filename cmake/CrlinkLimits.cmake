# SPDX-License-Identifier: MIT
# CRLINK_TRACE_MAX_DEVICES: the trace format's largest device table, read
# from contract/crlink_limits.h.  A libcrlink.h of CRLINK_INCLUDE_DIR whose
# CRLINK_MAX_DEVICES is larger stops the configuration here (the tools'
# device table follows the header, and a trace must hold every entry).
set(crlink_limits_header "${PROJECT_SOURCE_DIR}/contract/crlink_limits.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${crlink_limits_header}"
             "${CRLINK_INCLUDE_DIR}/libcrlink.h")
file(STRINGS "${crlink_limits_header}" crlink_trace_limit REGEX "kTraceMaxDevices = [0-9]+")
if(NOT crlink_trace_limit MATCHES "kTraceMaxDevices = ([0-9]+)")
  message(FATAL_ERROR "${crlink_limits_header} defines no kTraceMaxDevices on one line")
endif()
set(CRLINK_TRACE_MAX_DEVICES ${CMAKE_MATCH_1})

file(STRINGS "${CRLINK_INCLUDE_DIR}/libcrlink.h" crlink_header_limit
     REGEX "^[ \t]*#[ \t]*define[ \t]+CRLINK_MAX_DEVICES[ \t]")
if(crlink_header_limit MATCHES "CRLINK_MAX_DEVICES[ \t]+\\(?([0-9]+)[uUlL]*\\)?")
  if(CMAKE_MATCH_1 GREATER CRLINK_TRACE_MAX_DEVICES)
    message(FATAL_ERROR "${CRLINK_INCLUDE_DIR}/libcrlink.h defines CRLINK_MAX_DEVICES ${CMAKE_MATCH_1}: "
                        "the tools' device table follows the header, and the call trace records at "
                        "most ${CRLINK_TRACE_MAX_DEVICES} entries, so this build takes a header limit "
                        "of at most ${CRLINK_TRACE_MAX_DEVICES}")
  endif()
endif()

// SPDX-License-Identifier: MIT
#include "trace_lines.h"

#include <line_checker.h>

namespace crtest {

// Both functions cut the line with split_line; when it cannot be split, call_of hands back the
// whole line and result_of an empty string.
std::string call_of(const std::string& trace_line) {
    const auto parts = crlink::trace::split_line(trace_line);
    return std::string(parts ? parts->call : trace_line);
}

std::string result_of(const std::string& trace_line) {
    const auto parts = crlink::trace::split_line(trace_line);
    return parts ? std::string(parts->result) : std::string();
}

} // namespace crtest

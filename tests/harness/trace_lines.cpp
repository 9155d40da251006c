// SPDX-License-Identifier: MIT
#include "trace_lines.h"

namespace crtest {

std::string call_of(const std::string& trace_line) {
    auto arrow = trace_line.find(" -> ");
    return arrow == std::string::npos ? trace_line : trace_line.substr(0, arrow);
}

std::string result_of(const std::string& trace_line) {
    auto arrow = trace_line.find(" -> ");
    if (arrow == std::string::npos) {
        return {};
    }
    const std::string after = trace_line.substr(arrow + 4);
    return after.substr(0, after.find(' '));
}

} // namespace crtest

// SPDX-License-Identifier: MIT
// The parts of a library call trace line: "CALL ARGS... -> RESULT FIELDS", cut
// where the trace's own reader cuts them (crlink::trace::split_line).
#pragma once

#include <string>

namespace crtest {

// A trace line's call: the line without its " -> RESULT FIELDS" ending.
std::string call_of(const std::string& trace_line);

// The result of a trace line (the R of "-> R Q=1 X=1"), or an empty string
// when it has none.
std::string result_of(const std::string& trace_line);

} // namespace crtest

// The parts of a library call trace line: "CALL ARGS... -> RESULT".
#pragma once

#include <string>

namespace crtest {

// A trace line without its " -> RESULT" ending.
std::string call_of(const std::string& trace_line);

// The result of a trace line ("-> R"), or an empty string when it has none.
std::string result_of(const std::string& trace_line);

} // namespace crtest

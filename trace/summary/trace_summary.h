// SPDX-License-Identifier: MIT
// The summary of a call trace that crlink-trace-summary prints: the calls of
// each function, the failed calls, the CAMAC commands answered with X=0 or
// Q=0, the firmware IDs read, and the calls in order with runs of the same
// command folded into one line.
#pragma once

#include <trace_reader.h>

#include <cstddef>
#include <ostream>

namespace crlink::trace {

// Summarises the trace that `reader` reads, on `out`.  Comment lines are
// skipped; lines that are not good call lines are left out of the counts and
// listed, with what is wrong with each, in a section of their own.  Returns
// the number of such lines.  Each listing keeps a bounded number of lines
// (its first, and for the calls its last too) and says how many it left out,
// so that memory does not grow with the trace.
std::size_t summarise(LineReader& reader, std::ostream& out);

} // namespace crlink::trace

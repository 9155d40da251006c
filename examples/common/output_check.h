// SPDX-License-Identifier: MIT
// The check at exit that a tool's standard output was written.
#pragma once

#include <cstdio>

// Flushes and closes `stream`.  When anything written to it was lost (a
// write failed earlier, or the flush or the close fails), writes one line
// "TOOL: standard output: REASON" to `report`, REASON from errno (EIO when
// the failure left none).  Returns true when nothing was lost.
bool check_output_stream(std::FILE* stream, const char* tool, std::FILE* report);

// Arranges that standard output is checked as above when the process exits,
// the report going to standard error.  `tool` must live until then.  The
// exit status stays as it is.
void watch_standard_output(const char* tool);

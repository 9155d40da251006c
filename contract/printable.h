// SPDX-License-Identifier: MIT
// Text as a message shows it: control characters written \xHH.  Shared by
// the trace's messages, the emulation's and the tools': it depends on
// nothing else of the trace.
#pragma once

#include <string>
#include <string_view>

namespace crlink {

// Appends `c` as \xHH, two lower-case hex digits.
void append_hex_escape(std::string& out, unsigned char c);

// `text` with control characters (below 0x20, and 0x7f) written \xHH, for
// messages that quote a recording, a path, a variable or a serial.  A message
// escapes only what would move a terminal's cursor or split its line, so that
// the rest (a blank in a path) reads as the user wrote it.
std::string printable(std::string_view text);

} // namespace crlink

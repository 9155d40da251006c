// SPDX-License-Identifier: MIT
// Where the front layer's messages go: a misspelt name, a diversion, a
// replay off its recording, a trace file in trouble, nothing attached.
// Each is said through one sink, a line at a time.  The default sink writes
// it to standard error as it is, so that the tools' standard error is what
// it always was; a program that embeds the layer (the Python module) sets a
// sink of its own.
#pragma once

#include <string_view>

namespace crlink::trace {

// Takes one line, with its line feed (a text said without a final line feed
// arrives without one).  May be called from any thread that makes a library
// call, while that call runs.
using MessageSink = void (*)(std::string_view line);

// From now on every message goes to `sink`; null restores the default.
void set_message_sink(MessageSink sink);

// Says `text` through the sink, one call per line.
void say(std::string_view text);

// The default sink: the line on standard error, byte for byte.
void write_to_standard_error(std::string_view line);

} // namespace crlink::trace

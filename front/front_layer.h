// SPDX-License-Identifier: MIT
// What a program that embeds the front layer (the Python module) may ask of
// it besides the library's functions, each with the caller's lock around the
// library held.  The layer's messages go through trace::say
// (message_sink.h), and the latest call off a recording is take_mismatch()
// (replay.h).
#pragma once

namespace crlink::front {

// The next discovery starts the replay of CRLINK_REPLAY from its first line,
// even if that recording is the one in use, which a discovery otherwise
// goes on replaying where it is.
void restart_replay();

} // namespace crlink::front

// SPDX-License-Identifier: MIT
// Replay of a recorded trace (CRLINK_REPLAY): the calls of a process are
// answered from the recording instead of by emulated controllers.  Each call
// must be the next recorded one (the same function and inputs); at the first
// one that is not, or one past the end, a line on standard error names the
// place, and from then on every call fails.  A FORCED=1 field (a failure
// that the recording's faults made) is allowed on a failed line only and
// does not stop a call from matching.
#pragma once

#include <trace_line.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace crlink::emu {

class Replay {
  public:
    // Starts replaying the recording at `path` from its first line; the same
    // path keeps its place.  An empty path ends replay.  A file that cannot
    // be read is reported on `err`; then active() is false.
    void use_path(const std::string& path, std::ostream& err);

    bool active() const { return active_; }

    // The recorded answer to `call`, the call part of its trace line.  Null
    // once the calls have left the recording.
    const trace::ParsedLine* next(const trace::Line& call);

    // The line just returned by next() is a forced failure (FORCED=1).
    bool forced() const { return forced_; }

    // Leaves the recording at the line just returned by next(): its answer
    // does not fit the call (a missing or malformed field).
    void reject(const trace::Line& call);

  private:
    void leave(std::size_t line, const std::string& recorded, const std::string& called);

    std::string path_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0; // index of the next line to match
    trace::ParsedLine current_;
    bool active_ = false;
    bool left_ = false;   // the calls have left the recording: everything fails
    bool forced_ = false; // the current line is marked FORCED=1
};

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
// Replay of a recorded trace (CRLINK_REPLAY): the calls of a process are
// answered from the recording instead of by a controller.
//
// The recording is held with a shared lock (flock) while it is replayed, so
// that another process's trace refuses it; a recording that a trace still
// holds (an exclusive lock) is refused.
// Before the first call is answered the whole recording is checked, in one
// pass that keeps nothing; a recording with a bad line (an incomplete last
// line, a malformed or out-of-range number, a missing, duplicated or unknown
// field, an unknown function, a result or data longer than the call asks
// for, a control character, a line longer than a trace line can be) is
// refused with one line on standard error that names the line and what is
// wrong.  Then the recording is read as the calls come, each line parsed
// once, into views of the reader's buffer (trace::ParsedLine).  Each call
// must be the next recorded one (the same function and inputs); at the first
// one that is not, or one past the end, a line on standard error names the
// place.  A line that has lost its line feed since the check (a writer that
// ignores the lock cut the file) is not answered: the calls leave the
// recording there.  After a refusal or a call off the recording every call
// fails.  At the end of a replay that stayed on the recording, recorded calls
// that were never made are reported in one line.  Comment lines ('#') are
// skipped; a CRLF recording replays as an LF one.
// A FORCED=1 field (a failure that the recording's faults made) is allowed
// on a failed line only and does not stop a call from matching.
#pragma once

#include <line_checker.h>
#include <trace_line.h>
#include <trace_reader.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crlink::front {

// A call off the recording, as its line on standard error names it.
struct Mismatch {
    std::size_t line = 0; // of the recording
    std::string recorded; // the recorded line, or "end of recording"
    std::string called;   // the call's line
    // The call is a discovery where the recording holds none: an earlier
    // discovery took the recorded one.
    bool discovery_taken = false;
};

// The latest call off a recording that this thread made, once: a second
// call gives none.  None either once a replay has started or ended since.
std::optional<Mismatch> take_mismatch();

class Replay {
  public:
    Replay() = default;
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Starts replaying the recording at `path` from its first line; the same
    // path keeps its place.  An empty path ends replay.  A file that cannot
    // be read, or a recording that is refused, is returned as the message
    // that says so (empty for a recording that answers); active() is true
    // all the same, and every call then fails, so that no call of a replay
    // ever reaches a controller.
    std::string use_path(const std::string& path);

    // Each start of a replay has a number of its own, above every earlier one.
    std::uint64_t run() const { return run_; }

    // A replay is asked for (CRLINK_REPLAY names a file).
    bool active() const { return active_; }

    // The recording was read and accepted, and the calls have not left it.
    bool answering() const { return active_ && !left_; }

    // Every recorded call was made, and none off the recording.
    bool at_end() const { return answering() && made_ == calls_; }

    // The recorded answer to `call`, valid until the next call.  Null once
    // the calls have left the recording.
    const trace::ParsedLine* next(const trace::Call& call);

    // Leaves the recording at the line just returned by next(): its answer
    // does not fit the call, for the `reason` given if there is one.
    void reject(const trace::Call& call, std::string_view reason = {});

  private:
    std::string check_recording();
    bool read_call();
    void leave(std::size_t line, std::string_view recorded, const trace::Call& call);
    void finish();

    std::string path_;
    trace::LineReader reader_;
    std::string_view text_; // the recorded line last read, in the reader's buffer
    bool complete_ = true;  // it ends in a line feed
    std::size_t line_ = 0;  // its line number
    trace::ParsedLine current_;
    std::uint64_t protection_ = 0; // of the recording from the trace, 0 if none
    std::size_t calls_ = 0;        // call lines in the recording
    std::size_t made_ = 0;         // calls answered so far
    std::uint64_t run_ = 0;        // of the replay in use
    bool active_ = false;
    bool left_ = false; // refused, or the calls have left the recording: everything fails
};

} // namespace crlink::front

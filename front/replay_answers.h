// SPDX-License-Identifier: MIT
// The answers of a replay (CRLINK_REPLAY): each call of the tools takes the
// answer recorded for it.  A recorded success stores the recorded responses;
// a field missing from a success, or one that does not fit the call, leaves
// the recording there (Replay::reject).  The replayed controllers are
// usb_device objects of their own, one per place in the recording, numbered
// and linked as the emulation's are (contract/device_entries.h), and handles
// of their own; nothing of the emulation is used.
#pragma once

#include "answer.h"
#include "replay.h"

#include <call_trace.h>
#include <trace_line.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace crlink::front {

class ReplayAnswers {
  public:
    // Starts or ends the replay (Replay::use_path); the handles of a replay
    // that ends are refused from then on.
    std::string use_path(const std::string& path) { return replay_.use_path(path); }
    bool active() const { return replay_.active(); }
    // The recording was read and accepted, and the calls are still on it.
    bool answering() const { return replay_.answering(); }

    // Each call's answer is the recorded result, forced if the line carries
    // FORCED=1; once the calls have left the recording, -1 (null for an
    // open), not forced.

    // Discovery.  `have_table`: the caller passed a device table.  Fills
    // `found` with the recorded controllers, at most `capacity`, and
    // `recorded` with the recorded result.  Answers the number of entries
    // filled (the recorded result when it fits).
    Answer<int> devices_find(bool have_table, int capacity, std::vector<trace::DeviceEntry>& found,
                             long long& recorded);

    // Opening the controller of `dev`, one of the latest discovery's usb_devices.
    Answer<usb_dev_handle*> device_open(const struct usb_device* dev);

    // Closing: the handle, if it is one of the replay's, counts as closed.
    // The close of a handle of the replay in use, after every recorded call
    // was made (a recorded run that ended with the controller open), is
    // answered 0 without a recorded line, and said once a replay.
    Answer<int> device_close(usb_dev_handle* udev);

    // True if `udev` was handed out by device_open.
    bool issued(const usb_dev_handle* udev) const { return issued_.contains(udev); }

    // A handle of a replay that has ended (or was started anew): every call
    // on it fails without reaching the recording, said once a handle; its
    // close succeeds.  False for any other handle.
    bool ended(const usb_dev_handle* udev) const;
    Answer<int> call_after_the_end(usb_dev_handle* udev, bool closing);

    // A call that stores nothing: its recorded answer.
    Answer<int> result_of(const trace::Call& call);

    // What a row (calls.h) reads its call's answer with: the recorded line
    // of `call`, null once the calls have left the recording; and leaving
    // the recording at that line when what it recorded does not fit the
    // call (Replay::reject).
    const trace::ParsedLine* next(const trace::Call& call) { return replay_.next(call); }
    void reject(const trace::Call& call, std::string_view reason = {}) {
        replay_.reject(call, reason);
    }

  private:
    // What a replayed usb_dev_handle points to; libusb's type stays opaque.
    struct Handle {
        std::uint64_t run; // Replay::run() of the replay that handed it out
        bool open = true;
        bool refusal_said = false; // a call on it after its replay had ended was said
    };

    Replay replay_;
    std::vector<std::unique_ptr<struct usb_device>> devices_; // one per place in a recording
    std::vector<struct usb_device*> listed_;                  // the latest discovery's, in order
    std::vector<std::unique_ptr<Handle>> handles_;
    std::unordered_set<const void*> issued_;
    std::uint64_t open_at_end_said_ = 0; // the run whose close after its end was said
};

// The recorded answer to one call, as a row reads it: the line, its
// fields, and the answer.  Without a line (the calls have left the
// recording) the answer is -1, not forced.
class Recorded {
  public:
    Recorded(ReplayAnswers& replay, const trace::Call& call)
        : replay_(replay), call_(call), line_(replay.next(call)) {}

    // A line was recorded and its result is at least `least`: a success,
    // whose responses the row stores.
    bool succeeded(long long least = 0) const { return line_ && line_->result >= least; }
    long long result() const { return line_ ? line_->result : -1; }
    // A field of the line, null if it has none.
    const trace::ParsedField* field(std::string_view name) const {
        return line_ ? line_->field(name) : nullptr;
    }

    // The recorded result, forced as the line says.
    Answer<int> answer() const {
        return line_ ? Answer<int>{static_cast<int>(line_->result), line_->forced()}
                     : Answer<int>{-1, false};
    }
    // Leaves the recording here (what it recorded does not fit the call);
    // the call fails.
    Answer<int> reject(std::string_view reason = {}) const {
        replay_.reject(call_, reason);
        return {-1, false};
    }

  private:
    ReplayAnswers& replay_;
    trace::Call call_;
    const trace::ParsedLine* line_;
};

} // namespace crlink::front

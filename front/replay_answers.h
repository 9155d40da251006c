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

    // A call that stores nothing.
    Answer<int> result_of(const trace::Call& call);

    // CAMAC_read (d non-null for the read group) and CAMAC_write (d null):
    // Q, X and D are stored only if every response the call needs was recorded.
    Answer<int> camac(const trace::Call& call, int f, long* d, int* q, int* x);

    // CAMAC_register_read and VME_register_read.
    Answer<int> register_read(const trace::Call& call, long* value);

    // A bulk or FIFO read: the recorded bytes, exactly as many as the result
    // says.  A line whose data was not recorded (DATA=unrecorded) leaves the
    // recording, saying so.
    Answer<int> read(const trace::Call& call, void* buffer, int length);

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

} // namespace crlink::front

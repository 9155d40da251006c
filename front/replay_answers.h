// SPDX-License-Identifier: MIT
// The answers of a replay (CRLINK_REPLAY): each call of the tools takes the
// answer recorded for it.  A recorded success stores the recorded responses;
// a field missing from a success, or one that does not fit the call, leaves
// the recording there (Replay::reject).  The replayed controllers are
// usb_device objects of their own, one per place in the recording, numbered
// and linked as the emulation's are (contract/device_entries.h), and handles
// of their own; nothing of the emulation is used.
#pragma once

#include "replay.h"

#include <call_trace.h>
#include <trace_line.h>

#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace crlink::front {

class ReplayAnswers {
  public:
    // Starts or ends the replay (Replay::use_path).
    void use_path(const std::string& path, std::ostream& err) { replay_.use_path(path, err); }
    bool active() const { return replay_.active(); }
    // The recording was read and accepted, and the calls are still on it.
    bool answering() const { return replay_.answering(); }

    // Discovery.  `have_table`: the caller passed a device table.  Fills
    // `found` with the recorded controllers, at most `capacity`, and
    // `recorded` with the recorded result.  Returns the number of entries
    // filled (the recorded result when it fits), -1 once the calls have
    // left the recording.
    int devices_find(bool have_table, int capacity, std::vector<trace::DeviceEntry>& found,
                     long long& recorded);

    // Opening the controller of `dev`, one of the latest discovery's usb_devices.
    usb_dev_handle* device_open(const struct usb_device* dev);

    // Closing: the recorded result; the handle, if it is one of the replay's,
    // counts as closed.
    int device_close(usb_dev_handle* udev);

    // True if `udev` was handed out by device_open.
    bool issued(const usb_dev_handle* udev) const { return issued_.contains(udev); }
    bool issued_any() const { return !issued_.empty(); }

    // A call that stores nothing: the recorded result.
    int result_of(const trace::Call& call);

    // CAMAC_read (d non-null for the read group) and CAMAC_write (d null):
    // Q, X and D are stored only if every response the call needs was recorded.
    int camac(const trace::Call& call, int f, long* d, int* q, int* x);

    // CAMAC_register_read and VME_register_read.
    int register_read(const trace::Call& call, long* value);

    // A bulk or FIFO read: the recorded bytes, exactly as many as the result says.
    int read(const trace::Call& call, void* buffer, int length);

    // The latest answer is a recorded forced failure (FORCED=1), which the
    // replay's own trace repeats.
    bool last_forced() const { return last_forced_; }

  private:
    // Replay::next, noting whether the answer is a forced failure.
    const trace::ParsedLine* next(const trace::Call& call);

    // What a replayed usb_dev_handle points to; libusb's type stays opaque.
    struct Handle {
        bool open = true;
    };

    Replay replay_;
    std::vector<std::unique_ptr<struct usb_device>> devices_; // one per place in a recording
    std::vector<struct usb_device*> listed_;                  // the latest discovery's, in order
    std::vector<std::unique_ptr<Handle>> handles_;
    std::unordered_set<const void*> issued_;
    bool last_forced_ = false;
};

} // namespace crlink::front

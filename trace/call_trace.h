// SPDX-License-Identifier: MIT
// The trace of the calls of libcrlink.h, written by the front layer (front/)
// whichever backend answered, so that the emulation, a replay and the
// maker's library give the same trace for the same calls.  What each line
// holds is defined by the table of trace_format.h; each function's row in
// front/calls.h writes its line with the pieces here.
//
// Each line takes the call's result and `forced`: whether the backend that
// answered says the call was made to fail (the emulation's CRLINK_FAULTS
// fail@K or unplug@K, or a replayed FORCED=1).  A forced call that failed (by
// the table's success_from) ends in FORCED=1; no other line carries that
// field.
//
// The data of a bulk or FIFO read is the one part of a line that can be too
// large to hold (4 GiB of hex digits for a read of 2 GiB): when its memory
// cannot be had, the line is written with DATA=unrecorded instead, said once
// on standard error.  The caller has its data all the same.
#pragma once

#include "trace_file.h"
#include "trace_line.h"

#include <camac_functions.h>
#include <usb.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

// One entry of a discovery as the tools see it, whatever the layout of the
// crlink_device_type that they were compiled against.
struct DeviceEntry {
    struct usb_device* usbdev = nullptr;
    std::string serial;
};

// The calls of discovery, open and close, which the front layer keeps track
// of the controllers with: their names and inputs, from which their lines
// begin and against which a replay matches a recorded line.  Every other
// function's call is built by its row (front/calls.h).
namespace call {
Call devices_find();
Call device_open(int index); // device-table index of the usbdev, -1 if not handed out
Call device_close();
} // namespace call

// Whether a line of `f` with `result` carries the field `name` (`camac_f`:
// the F of a CAMAC command), by the trace table.
bool carried(Function f, std::string_view name, long long result, long long camac_f = -1);

// The trace of one process.  Callers check enabled() first, so that a call
// with the trace off costs one branch.
class CallTrace {
  public:
    void use_path(const std::string& path) { file_.use_path(path); }
    // The controller library that the header of the trace names.
    void set_library(const std::string& library) { file_.set_library(library); }
    bool enabled() const { return file_.enabled(); }

    // The device-table index of `dev` in the latest traced discovery that did
    // not fail, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // `found`: the entries that discovery filled (for a result above 0).
    void devices_find(std::span<const DeviceEntry> found, int result, bool forced);
    void device_open(const struct usb_device* dev, const usb_dev_handle* handle, bool forced);
    void device_close(int result, bool forced) { write(call::device_close(), result, forced); }

    // What a row writes its call's line with.  A line of the call and its
    // result alone:
    void write(const Call& call, long long result, bool forced) {
        Line line(call);
        line.result(result);
        emit(line, call.function(), result, forced);
    }
    // DATA, the bytes a bulk or FIFO read delivered, when the line of `f`
    // with `result` carries them; DATA=unrecorded when its memory cannot
    // be had.
    void add_data(Line& line, Function f, const void* buffer, int length, int result);
    // Writes `line`, of a call of `f` with `result`, with FORCED=1 if the
    // call was `forced` and failed.
    void emit(Line& line, Function f, long long result, bool forced);

    // A line that could not be made (std::bad_alloc while it was built) is
    // missing from the trace: said once on standard error.
    void line_lost();

  private:
    TraceFile file_;
    std::vector<const struct usb_device*> discovered_; // entries of the latest traced discovery
    bool said_unrecorded_ = false;
    bool said_lost_ = false;
};

} // namespace crlink::trace

// SPDX-License-Identifier: MIT
// The trace line of each function of libcrlink.h, written by the front layer
// (front/) whichever backend answered, so that the emulation, a replay and
// the maker's library give the same trace for the same calls.  What each
// line holds is defined by the table of trace_format.h.
//
// A call that failed because the emulation was told to fail it (CRLINK_FAULTS
// fail@K, unplug@K) ends in FORCED=1; no other line carries that field.
#pragma once

#include "trace_file.h"
#include "trace_line.h"

#include <camac_functions.h>
#include <usb.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace crlink::trace {

// One entry of a discovery as the tools see it, whatever the layout of the
// crlink_device_type that they were compiled against.
struct DeviceEntry {
    struct usb_device* usbdev = nullptr;
    std::string serial;
};

// The call of each function: its name and its inputs, from which its line
// begins and against which a replay matches a recorded line.
namespace call {
Call devices_find();
Call device_open(int index); // device-table index of the usbdev, -1 if not handed out
Call device_close();
Call camac_z();
Call camac_c();
Call camac_i(int inhibit);
Call camac_read(int n, int a, int f);
Call camac_write(int n, int a, int f, long d);
Call stack_write(int address, const long* stack); // W0..Wn, n = W0 if W0 is a valid count
Call register_write(int address, long value);
Call bulk_read(int length, int timeout);
Call usbfifo_read(int length, int timeout);
Call reset_toggle();
Call flashblock_program(const unsigned char* block);
Call camac_register_read(int address);
Call vme_register_read(long address);
} // namespace call

// The trace of one process.  Callers check enabled() first, so that a call
// with the trace off costs one branch.
class CallTrace {
  public:
    void use_path(const std::string& path) { file_.use_path(path); }
    // The controller library that the header of the trace names.
    void set_library(const std::string& library) { file_.set_library(library); }
    bool enabled() const { return file_.enabled(); }

    // Marks the next line as a forced failure (FORCED=1), or unmarks it.  The
    // mark applies to that line only, and only if its call failed.
    void next_call_forced(bool forced = true) { forced_ = forced; }

    // The device-table index of `dev` in the latest traced discovery that did
    // not fail, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // `found`: the entries that discovery filled (for a result above 0).
    void devices_find(std::span<const DeviceEntry> found, int result);
    void device_open(const struct usb_device* dev, const usb_dev_handle* handle);
    void device_close(int result) { write(call::device_close(), result); }
    void camac_z(int result) { write(call::camac_z(), result); }
    void camac_c(int result) { write(call::camac_c(), result); }
    void camac_i(int inhibit, int result) { write(call::camac_i(inhibit), result); }
    void camac_read(int n, int a, int f, const long* d, const int* q, const int* x, int result);
    void camac_write(int n, int a, int f, long d, const int* q, const int* x, int result);
    void stack_write(int address, const long* stack, int result) {
        write(call::stack_write(address, stack), result);
    }
    void register_write(int address, long value, int result) {
        write(call::register_write(address, value), result);
    }
    void bulk_read(const void* buffer, int length, int timeout, int result);
    void usbfifo_read(const int* buffer, int length, int timeout, int result);
    void reset_toggle(int result) { write(call::reset_toggle(), result); }
    void flashblock_program(const unsigned char* block, int result) {
        write(call::flashblock_program(block), result);
    }
    void camac_register_read(int address, const long* value, int result);
    void vme_register_read(long address, const long* value, int result);

  private:
    void write(const Call& call, long long result) {
        Line line(call);
        line.result(result);
        emit(line, result < 0);
    }

    // Writes `line`, with FORCED=1 if it is marked and `failed`.
    void emit(Line& line, bool failed);

    TraceFile file_;
    bool forced_ = false;
    std::vector<const struct usb_device*> discovered_; // entries of the latest traced discovery
};

} // namespace crlink::trace

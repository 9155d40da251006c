// SPDX-License-Identifier: MIT
// The one emulated USB bus of the process: the controllers that discovery
// attached (from CRLINK_EMULATE) or that a replayed recording lists
// (CRLINK_REPLAY), their usb_device objects, the open handles, the faults in
// force, the count of calls and the trace.
#pragma once

#include "call_faults.h"
#include "config.h"
#include "controller.h"
#include "replay.h"

#include <call_trace.h>
#include <libcrlink.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// The handle crlink_device_open returns.  Handles are never freed, so a
// closed one can still be recognised and refused.  A replayed handle has no
// controller: the recording answers its calls.
struct usb_dev_handle {
    crlink::emu::Controller* controller = nullptr;
    bool open = false;
};

namespace crlink::emu {

class Bus {
  public:
    static Bus& instance();

    // Reads the environment afresh and fills `devices` from entry 0: with
    // the emulated controllers, or in a replay with those the recording lists.
    // After an unplug no controller is listed; a forced failure returns -1
    // and fills nothing.
    int find(crlink_device_type* devices);

    // The device-table index of `dev` in the latest discovery, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // A handle for the controller at `index`, null if there is none or the
    // controllers are unplugged.
    usb_dev_handle* open(int index);

    // A handle for a replayed open.
    usb_dev_handle* open_replayed();

    // False if `handle` is not an open handle of this bus, or the controllers
    // are unplugged (the handle then stays open).
    bool close(usb_dev_handle* handle);

    // The controller of an open handle, null for null, closed, foreign or
    // replayed handles, and for every handle once the controllers are unplugged.
    Controller* controller_of(const usb_dev_handle* handle) const;

    // Counts a library call and says whether a fault item (fail@K, unplug@K)
    // makes it fail; the call's trace line is then marked FORCED=1.  Every
    // entry point but discovery asks first, before it does anything;
    // discovery asks in find(), once it has read CRLINK_FAULTS.
    bool forced_failure();

    // Marks the current call as answering a recorded forced failure.
    void replayed_forced();

    const CallFaults& call_faults() const { return call_faults_; }

    Faults& faults() { return faults_; }
    trace::CallTrace& trace() { return trace_; }

    // The replay in force, null when the emulated controllers answer.
    Replay* replay() { return replay_.active() ? &replay_ : nullptr; }

  private:
    Bus();

    struct Device {
        ControllerEntry entry;
        struct usb_device usb {};
        Controller controller;
        explicit Device(const ControllerEntry& attached)
            : entry(attached), controller(attached.kind) {}
    };

    void attach(const std::vector<ControllerEntry>& entries);
    int find_replayed(crlink_device_type* devices);
    void list(crlink_device_type* devices, const std::vector<std::string>& serials);
    usb_dev_handle* new_handle(Controller* controller);

    std::vector<std::unique_ptr<Device>> all_devices_;         // every device ever attached
    std::vector<Device*> attached_;                            // the latest discovery, in order
    std::vector<std::unique_ptr<struct usb_device>> replayed_; // one per place in a recording
    std::vector<struct usb_device*> listed_; // the latest discovery's usb_devices, in order
    std::vector<std::unique_ptr<usb_dev_handle>> handles_;
    std::unordered_set<const usb_dev_handle*> issued_;
    Faults faults_;
    CallFaults call_faults_;
    trace::CallTrace trace_;
    Replay replay_;
    bool told_nothing_attached_ = false;
};

} // namespace crlink::emu

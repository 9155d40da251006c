// SPDX-License-Identifier: MIT
// The one emulated USB bus of the process: the controllers that discovery
// attached (from CRLINK_EMULATE) or that a replayed recording lists
// (CRLINK_REPLAY), their usb_device objects, the open handles, the faults in
// force and the trace.
#pragma once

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
    int find(crlink_device_type* devices);

    // The device-table index of `dev` in the latest discovery, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // A handle for the controller at `index`, null if there is none.
    usb_dev_handle* open(int index);

    // A handle for a replayed open.
    usb_dev_handle* open_replayed();

    // False if `handle` is not an open handle of this bus.
    bool close(usb_dev_handle* handle);

    // The controller of an open handle, null for null, closed, foreign or
    // replayed handles.
    Controller* controller_of(const usb_dev_handle* handle) const;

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
    trace::CallTrace trace_;
    Replay replay_;
    bool told_nothing_attached_ = false;
};

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
// The one emulated USB bus of the process: the controllers that discovery
// attached (as configured from CRLINK_EMULATE), their usb_device objects, the
// open handles, the faults and timing in force and the count of calls.
#pragma once

#include "call_faults.h"
#include "config.h"
#include "controller.h"
#include "crlink_emu.h"
#include "timing.h"

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

namespace crlink::emu {

class Bus {
  public:
    static Bus& instance();

    // The configuration that the front layer read (config.h's configure).
    void configure(Config config);

    // Attaches the configured controllers and fills `devices` from entry 0
    // with them, at most `capacity`; -1 if `devices` is null.
    // After an unplug no controller is listed.  (The entry point has counted
    // the call first.)
    int find(crlink_emu_device* devices, int capacity);

    // The device-table index of `dev` in the latest discovery, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // A handle for the controller at `index`, null if there is none or the
    // controllers are unplugged.
    usb_dev_handle* open(int index);

    // False if `handle` is not an open handle of this bus, or the controllers
    // are unplugged (the handle then stays open).
    bool close(usb_dev_handle* handle);

    // The controller of an open handle, null for null, closed or foreign
    // handles, and for every handle once the controllers are unplugged.
    Controller* controller_of(const usb_dev_handle* handle) const;

    // Counts a library call and says whether a fault item (fail@K, unplug@K)
    // makes it fail.  Every entry point asks first, before it does anything.
    bool forced_failure() { return call_faults_.count_call(faults_); }

    // Waits out the round trip of a library call (CRLINK_TIMING's latency).
    void round_trip() { round_trips_.take_one(); }

    const CallFaults& call_faults() const { return call_faults_; }

    Faults& faults() { return faults_; }

  private:
    Bus();

    struct Device {
        ControllerEntry entry;
        struct usb_device usb {};
        Controller controller;
        explicit Device(const ControllerEntry& attached)
            : entry(attached), controller(*attached.kind) {}
    };

    // What a usb_dev_handle of this bus points to.  Handles are never freed,
    // so a closed one can still be recognised and refused.  libusb's
    // usb_dev_handle stays an opaque type: the bus hands out pointers to
    // these under that type and looks each one up before it reads it.
    struct Handle {
        Controller* controller = nullptr;
        bool open = false;
    };

    void attach(const std::vector<ControllerEntry>& entries);
    const Handle* handle_of(const usb_dev_handle* handle) const;

    std::vector<std::unique_ptr<Device>> all_devices_; // every device ever attached
    std::vector<Device*> attached_;                    // the latest discovery, in order
    std::vector<std::unique_ptr<Handle>> handles_;
    std::unordered_set<const void*> issued_;
    std::vector<ControllerEntry> controllers_; // the latest configuration's
    Faults faults_;
    Timing timing_;
    RoundTrips round_trips_;
    CallFaults call_faults_;
};

} // namespace crlink::emu

// The one emulated USB bus of the process: the controllers that discovery
// attached (from CRLINK_EMULATE), their usb_device objects, the open
// handles, the faults in force and the trace.
#pragma once

#include "config.h"
#include "controller.h"
#include "trace.h"

#include <libcrlink.h>

#include <memory>
#include <unordered_set>
#include <vector>

// The handle crlink_device_open returns.  Handles are never freed, so a
// closed one can still be recognised and refused.
struct usb_dev_handle {
    crlink::emu::Controller* controller = nullptr;
    bool open = false;
};

namespace crlink::emu {

class Bus {
  public:
    static Bus& instance();

    // Reads the environment afresh and fills `devices` from entry 0.
    int find(crlink_device_type* devices);

    // The device-table index of `dev` in the latest discovery, -1 if none.
    int index_of(const struct usb_device* dev) const;

    // A handle for the controller at `index`, null if there is none.
    usb_dev_handle* open(int index);

    // False if `handle` is not an open handle of this bus.
    bool close(usb_dev_handle* handle);

    // The controller of an open handle, null for null, closed or foreign handles.
    Controller* controller_of(const usb_dev_handle* handle) const;

    Faults& faults() { return faults_; }
    Trace& trace() { return trace_; }

  private:
    Bus();

    struct Device {
        ControllerEntry entry;
        struct usb_device usb {};
        Controller controller;
        explicit Device(const ControllerEntry& attached)
            : entry(attached), controller(attached.kind) {}
    };

    std::vector<std::unique_ptr<Device>> all_devices_; // every device ever attached
    std::vector<Device*> attached_;                    // the latest discovery, in order
    std::vector<std::unique_ptr<usb_dev_handle>> handles_;
    std::unordered_set<const usb_dev_handle*> issued_;
    Faults faults_;
    Trace trace_;
};

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
#include "bus.h"

#include <device_entries.h>

#include <algorithm>

namespace crlink::emu {

// Keeps the emulated controllers and their handles in one object shared by the whole process. A
// discovery rebuilds attached_ from the configured list, open takes an index into that table, and
// the handle it returns leads later calls back to the controller. Once call_faults_ records an
// unplug, discovery lists nothing and opening, closing and lookups all fail.
Bus& Bus::instance() {
    static Bus bus;
    return bus;
}

Bus::Bus() = default;

void configure(Config config) {
    Bus::instance().configure(std::move(config));
}

void Bus::configure(Config config) {
    faults_ = std::move(config.faults);
    controllers_ = std::move(config.controllers);
    timing_ = config.timing;
    round_trips_.set_latency(timing_.latency);
    for (const auto& device : all_devices_) {
        device->controller.set_timing(timing_);
    }
}

int Bus::find(crlink_emu_device* devices, int capacity) {
    if (!devices) {
        return -1;
    }
    attach(call_faults_.unplugged() ? std::vector<ControllerEntry>{} : controllers_);
    link_usb_devices(attached_, [](Device* device) { return &device->usb; });
    // A negative capacity becomes 0 before the cast, which would otherwise turn it into a huge
    // count and let the loop write past the table.
    const std::size_t count =
        std::min(attached_.size(), static_cast<std::size_t>(std::max(capacity, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        devices[i].usbdev = &attached_[i]->usb;
        // The text belongs to the Device, which all_devices_ keeps, so the pointer outlives later
        // discoveries.
        devices[i].serial = attached_[i]->entry.serial.c_str();
    }
    return static_cast<int>(count);
}

void Bus::attach(const std::vector<ControllerEntry>& entries) {
    // The same controller at the same place keeps its usb_device and state.
    std::vector<Device*> attached;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ControllerEntry& entry = entries[i];
        if (i < attached_.size() && attached_[i]->entry == entry) {
            attached.push_back(attached_[i]);
            continue;
        }
        all_devices_.push_back(std::make_unique<Device>(entry));
        Device& device = *all_devices_.back();
        device.controller.set_timing(timing_);
        number_usb_device(device.usb, i);
        attached.push_back(&device);
    }
    attached_ = std::move(attached);
}

int Bus::index_of(const struct usb_device* dev) const {
    return crlink::index_of(attached_, dev, [](const Device* device) { return &device->usb; });
}

usb_dev_handle* Bus::open(int index) {
    if (call_faults_.unplugged() || index < 0 || index >= static_cast<int>(attached_.size())) {
        return nullptr;
    }
    Controller& controller = attached_[index]->controller;
    controller.opened();
    handles_.push_back(std::make_unique<Handle>(Handle{&controller, true}));
    issued_.insert(handles_.back().get());
    return reinterpret_cast<usb_dev_handle*>(handles_.back().get());
}

const Bus::Handle* Bus::handle_of(const usb_dev_handle* handle) const {
    // The address is looked up before the cast, so a foreign pointer is never read through.
    if (!handle || !issued_.contains(handle)) {
        return nullptr;
    }
    return reinterpret_cast<const Handle*>(handle);
}

bool Bus::close(usb_dev_handle* handle) {
    if (!handle_of(handle) || !handle_of(handle)->open || call_faults_.unplugged()) {
        return false;
    }
    reinterpret_cast<Handle*>(handle)->open = false;
    return true;
}

// Does not consult attached_: an open handle keeps working after a discovery that no longer lists
// its controller.
Controller* Bus::controller_of(const usb_dev_handle* handle) const {
    const Handle* known = handle_of(handle);
    return known && known->open && !call_faults_.unplugged() ? known->controller : nullptr;
}

} // namespace crlink::emu

#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace crlink::emu {

Bus& Bus::instance() {
    static Bus bus;
    return bus;
}

Bus::Bus() {
    trace_.use_path(trace_path_from_environment());
}

int Bus::find(crlink_device_type* devices) {
    Config config = config_from_environment();
    trace_.use_path(config.trace_path);
    faults_ = std::move(config.faults);

    // The same controller at the same place keeps its usb_device and state.
    std::vector<Device*> attached;
    for (std::size_t i = 0; i < config.controllers.size(); ++i) {
        const ControllerEntry& entry = config.controllers[i];
        if (i < attached_.size() && attached_[i]->entry == entry) {
            attached.push_back(attached_[i]);
            continue;
        }
        all_devices_.push_back(std::make_unique<Device>(entry));
        Device& device = *all_devices_.back();
        std::snprintf(device.usb.filename, sizeof device.usb.filename, "%03zu", i + 1);
        device.usb.devnum = static_cast<std::uint8_t>(i + 1);
        attached.push_back(&device);
    }
    attached_ = std::move(attached);

    for (std::size_t i = 0; i < attached_.size(); ++i) {
        struct usb_device& usb = attached_[i]->usb;
        usb.prev = i > 0 ? &attached_[i - 1]->usb : nullptr;
        usb.next = i + 1 < attached_.size() ? &attached_[i + 1]->usb : nullptr;
        if (devices) {
            devices[i].usbdev = &usb;
            std::memset(devices[i].SerialString, 0, sizeof devices[i].SerialString);
            attached_[i]->entry.serial.copy(devices[i].SerialString,
                                            sizeof devices[i].SerialString - 1);
        }
    }
    return static_cast<int>(attached_.size());
}

int Bus::index_of(const struct usb_device* dev) const {
    if (!dev) {
        return -1;
    }
    const auto it = std::find_if(attached_.begin(), attached_.end(),
                                 [dev](const Device* d) { return &d->usb == dev; });
    return it == attached_.end() ? -1 : static_cast<int>(it - attached_.begin());
}

usb_dev_handle* Bus::open(int index) {
    if (index < 0 || index >= static_cast<int>(attached_.size())) {
        return nullptr;
    }
    Controller& controller = attached_[index]->controller;
    controller.opened();
    handles_.push_back(std::make_unique<usb_dev_handle>(usb_dev_handle{&controller, true}));
    issued_.insert(handles_.back().get());
    return handles_.back().get();
}

bool Bus::close(usb_dev_handle* handle) {
    if (!controller_of(handle)) {
        return false;
    }
    handle->open = false;
    return true;
}

Controller* Bus::controller_of(const usb_dev_handle* handle) const {
    if (!handle || !issued_.contains(handle) || !handle->open) {
        return nullptr;
    }
    return handle->controller;
}

} // namespace crlink::emu

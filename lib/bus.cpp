// SPDX-License-Identifier: MIT
#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

// Defined by the tracing wrapper (trace/wrapper.cpp) in a program that is
// linked through it.  The wrapper then writes each call's trace line, and
// the emulation behind it must not write the same line again.
extern "C" {
__attribute__((weak, visibility("default"))) extern const int crlink_trace_wrapper;
}

namespace crlink::emu {

namespace {

bool wrapper_traces() {
    return &crlink_trace_wrapper != nullptr;
}

std::vector<std::string> split_serials(const std::string& text) {
    std::vector<std::string> serials;
    std::size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        serials.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return serials;
}

// Gives the usb_device of device-table entry `index` its bus file name and
// device number, both counted from 1: "001" and 1 for entry 0.
void number_usb_device(struct usb_device& usb, std::size_t index) {
    std::snprintf(usb.filename, sizeof usb.filename, "%03zu", index + 1);
    usb.devnum = static_cast<std::uint8_t>(index + 1);
}

} // namespace

Bus& Bus::instance() {
    static Bus bus;
    return bus;
}

Bus::Bus() {
    trace_.use_path(wrapper_traces() ? std::string() : trace_path_from_environment());
    // Calls before the first discovery are counted and can fail too; its
    // reading of the variable reports any mistake in it.
    std::ostringstream reported_later;
    const char* faults = std::getenv("CRLINK_FAULTS");
    faults_ = parse_faults(faults ? faults : "", reported_later);
}

bool Bus::forced_failure() {
    const bool forced = call_faults_.count_call(faults_, !replay_.active());
    trace_.next_call_forced(forced);
    return forced;
}

void Bus::replayed_forced() {
    call_faults_.replayed_forced();
    trace_.next_call_forced(true);
}

int Bus::find(crlink_device_type* devices) {
    Config config = config_from_environment();
    trace_.use_path(wrapper_traces() ? std::string() : config.trace_path);
    faults_ = std::move(config.faults);
    replay_.use_path(config.replay_path, std::cerr);
    if (forced_failure()) {
        return -1;
    }
    if (replay_.active()) {
        return find_replayed(devices);
    }
    if (!devices) {
        return -1;
    }
    if (!config.emulate_set && config.replay_path.empty() && !told_nothing_attached_) {
        std::cerr << "crlink: this build drives emulated controllers only, and none is attached; "
                     "attach one with CRLINK_EMULATE=korven or CRLINK_EMULATE=taslin\n";
        told_nothing_attached_ = true;
    }
    attach(call_faults_.unplugged() ? std::vector<ControllerEntry>{} : config.controllers);
    std::vector<std::string> serials;
    for (const Device* device : attached_) {
        serials.push_back(device->entry.serial);
    }
    list(devices, serials);
    return static_cast<int>(attached_.size());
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
        number_usb_device(device.usb, i);
        attached.push_back(&device);
    }
    attached_ = std::move(attached);
    listed_.clear();
    for (Device* device : attached_) {
        listed_.push_back(&device->usb);
    }
}

int Bus::find_replayed(crlink_device_type* devices) {
    attached_.clear();
    listed_.clear();
    const trace::Line call = trace::call::devices_find();
    const trace::ParsedLine* recorded = replay_.next(call);
    if (!recorded) {
        return -1;
    }
    if (replay_.forced()) {
        replayed_forced();
    }
    const auto field = recorded->fields.find("SERIALS");
    const std::vector<std::string> serials =
        field == recorded->fields.end() ? std::vector<std::string>{} : split_serials(field->second);
    const long long count = recorded->result;
    if (count > CRLINK_MAX_DEVICES ||
        (count > 0 && static_cast<long long>(serials.size()) != count) ||
        (count <= 0 && !serials.empty()) || (count >= 0 && !devices)) {
        replay_.reject(call);
        return -1;
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        if (i == replayed_.size()) {
            replayed_.push_back(std::make_unique<struct usb_device>());
            number_usb_device(*replayed_[i], i);
        }
        listed_.push_back(replayed_[i].get());
    }
    if (devices) {
        list(devices, serials);
    }
    return static_cast<int>(count);
}

void Bus::list(crlink_device_type* devices, const std::vector<std::string>& serials) {
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        struct usb_device& usb = *listed_[i];
        usb.prev = i > 0 ? listed_[i - 1] : nullptr;
        usb.next = i + 1 < listed_.size() ? listed_[i + 1] : nullptr;
        devices[i].usbdev = &usb;
        std::memset(devices[i].SerialString, 0, sizeof devices[i].SerialString);
        serials[i].copy(devices[i].SerialString, sizeof devices[i].SerialString - 1);
    }
}

int Bus::index_of(const struct usb_device* dev) const {
    if (!dev) {
        return -1;
    }
    const auto it = std::find(listed_.begin(), listed_.end(), dev);
    return it == listed_.end() ? -1 : static_cast<int>(it - listed_.begin());
}

usb_dev_handle* Bus::new_handle(Controller* controller) {
    handles_.push_back(std::make_unique<usb_dev_handle>(usb_dev_handle{controller, true}));
    issued_.insert(handles_.back().get());
    return handles_.back().get();
}

usb_dev_handle* Bus::open(int index) {
    if (call_faults_.unplugged() || index < 0 || index >= static_cast<int>(attached_.size())) {
        return nullptr;
    }
    Controller& controller = attached_[index]->controller;
    controller.opened();
    return new_handle(&controller);
}

usb_dev_handle* Bus::open_replayed() {
    return new_handle(nullptr);
}

bool Bus::close(usb_dev_handle* handle) {
    if (!handle || !issued_.contains(handle) || !handle->open || call_faults_.unplugged()) {
        return false;
    }
    handle->open = false;
    return true;
}

Controller* Bus::controller_of(const usb_dev_handle* handle) const {
    if (!handle || !issued_.contains(handle) || !handle->open || call_faults_.unplugged()) {
        return nullptr;
    }
    return handle->controller;
}

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
#include "controller_choice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kSerialSize = sizeof(crlink_device_type{}.SerialString);

bool has_serial(const crlink_device_type& entry, const char* serial) {
    return entry_serial(entry) == serial;
}

// The index of the chosen entry, or -1 when no entry has the chosen serial.
int chosen_entry(const crlink_device_type* devices, const ControllerChoice& choice) {
    if (choice.serial == nullptr) {
        return 0;
    }
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (devices[i].usbdev != nullptr && has_serial(devices[i], choice.serial)) {
            return i;
        }
    }
    return -1;
}

void print_unknown_serial(const crlink_device_type* devices, const char* serial) {
    std::printf("No controller with serial %s (attached: ", serial);
    const char* separator = "";
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (devices[i].usbdev != nullptr) {
            const std::string_view text = entry_serial(devices[i]);
            std::printf("%s%.*s", separator, static_cast<int>(text.size()), text.data());
            separator = ", ";
        }
    }
    std::printf("%s)\n", *separator == '\0' ? "none" : "");
}

} // namespace

std::string_view entry_serial(const crlink_device_type& entry) {
    return {entry.SerialString, strnlen(entry.SerialString, kSerialSize)};
}

void discover_controllers(crlink_device_type* devices) {
    std::fill_n(devices, kDeviceTableEntries, crlink_device_type{});
    crlink_devices_find(devices);
}

usb_dev_handle* open_chosen_controller(const crlink_device_type* devices,
                                       const ControllerChoice& choice) {
    const int entry = chosen_entry(devices, choice);
    if (entry < 0) {
        print_unknown_serial(devices, choice.serial);
        return nullptr;
    }
    if (devices[entry].usbdev == nullptr) {
        return nullptr;
    }
    return crlink_device_open(devices[entry].usbdev);
}

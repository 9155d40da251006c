// SPDX-License-Identifier: MIT
#include "controller_choice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kSerialSize = sizeof(crlink_device_type{}.SerialString);

// The entry's serial as stored, never read past its array even if the
// library left it without its terminating NUL.
int serial_length(const crlink_device_type& entry) {
    return static_cast<int>(strnlen(entry.SerialString, kSerialSize));
}

bool has_serial(const crlink_device_type& entry, const char* serial) {
    const std::size_t length = std::strlen(serial);
    return length == static_cast<std::size_t>(serial_length(entry)) &&
           std::memcmp(entry.SerialString, serial, length) == 0;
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
            std::printf("%s%.*s", separator, serial_length(devices[i]), devices[i].SerialString);
            separator = ", ";
        }
    }
    std::printf("%s)\n", *separator == '\0' ? "none" : "");
}

} // namespace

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

void list_controllers(crlink_device_type* devices) {
    discover_controllers(devices);
    bool any = false;
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (devices[i].usbdev != nullptr) {
            std::printf("%d  %.*s\n", i, serial_length(devices[i]), devices[i].SerialString);
            any = true;
        }
    }
    if (!any) {
        std::printf("No controller attached\n");
    }
}

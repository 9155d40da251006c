// SPDX-License-Identifier: MIT
#include "controller_list.h"

#include "controller_choice.h"

#include <string_view>

void print_controller_list(const crlink_device_type* devices, std::FILE* out) {
    bool any = false;
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (devices[i].usbdev != nullptr) {
            const std::string_view serial = entry_serial(devices[i]);
            std::fprintf(out, "%d  %.*s\n", i, static_cast<int>(serial.size()), serial.data());
            any = true;
        }
    }
    if (!any) {
        std::fputs("No controller attached\n", out);
    }
}

void list_controllers() {
    crlink_device_type devices[kDeviceTableEntries];
    discover_controllers(devices);
    print_controller_list(devices, stdout);
}

// SPDX-License-Identifier: MIT
#include "controller_list.h"

#include "controller_choice.h"

// Prints one line for each filled table entry, its index and its escaped serial, or a single
// notice when there is none; list_controllers runs discovery on a local table first and opens
// nothing.
void print_controller_list(const crlink_device_type* devices, std::FILE* out) {
    bool any = false;
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (devices[i].usbdev != nullptr) {
            std::fprintf(out, "%d  %s\n", i, shown_serial(entry_serial(devices[i])).c_str());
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

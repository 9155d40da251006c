/*
 * Fills the caller's device table by discovery, then opens entry 0 of that same table if discovery
 * filled it.
 */
#include "first_controller.h"

#include <algorithm>

void discover_controllers(crlink_device_type* devices) {
    // Emptied first because the open below judges entry 0 by its null usbdev; an old pointer there
    // would pass for a found controller.
    std::fill_n(devices, CRLINK_MAX_DEVICES, crlink_device_type{});
    crlink_devices_find(devices);
}

usb_dev_handle* open_first_controller(const crlink_device_type* devices) {
    if (devices[0].usbdev == nullptr) {
        return nullptr;
    }
    return crlink_device_open(devices[0].usbdev);
}

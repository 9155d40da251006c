// SPDX-License-Identifier: MIT
// The controller that bench_python_c and bench_acquisition_c measure: entry 0
// of a discovery, with CRLINK_EMULATE set by their Python side.
#pragma once

#include <libcrlink.h>

#include <cstdio>

// Entry 0, opened; null, said on standard error, when there is none or it
// does not open.
inline usb_dev_handle* open_first_controller() {
    static crlink_device_type devices[CRLINK_MAX_DEVICES];
    if (crlink_devices_find(devices) < 1) {
        std::fprintf(stderr, "no emulated controller: set CRLINK_EMULATE=korven\n");
        return nullptr;
    }
    usb_dev_handle* udev = crlink_device_open(devices[0].usbdev);
    if (!udev) {
        std::fprintf(stderr, "the emulated controller did not open\n");
    }
    return udev;
}

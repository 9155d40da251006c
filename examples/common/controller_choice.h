// SPDX-License-Identifier: MIT
// Discovery and the choice of the one controller a tool opens: the device
// table is cleared, filled by discovery, and one entry is opened, entry 0
// unless the user named a serial.
#pragma once

#include <libcrlink.h>

#include <string_view>

// The entries of the device table: discovery fills at most this many.  Every
// table a tool hands to crlink_devices_find has this size.
inline constexpr int kDeviceTableEntries = 100;

// The controller the user chose.  Without a serial the tool opens entry 0.
struct ControllerChoice {
    const char* serial = nullptr; // the SerialString to open, or null
};

// The serial of a device-table entry as stored, never read past its array,
// even when the library left it without its terminating NUL.
std::string_view entry_serial(const crlink_device_type& entry);

// Clears all kDeviceTableEntries entries of `devices`, then fills the table by
// discovery (crlink_devices_find); its result is not used.
void discover_controllers(crlink_device_type* devices);

// Opens the chosen controller: entry 0, or the first entry whose SerialString
// equals choice.serial.  Null when that entry is empty (then
// crlink_device_open is not called) or when the open failed.  For a serial
// that no entry has it prints "No controller with serial SERIAL (attached:
// A, B)" and a line feed on standard output, and opens nothing.
usb_dev_handle* open_chosen_controller(const crlink_device_type* devices,
                                       const ControllerChoice& choice);

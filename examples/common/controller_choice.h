// SPDX-License-Identifier: MIT
// Discovery and the choice of the one controller a tool opens: the device
// table is cleared, filled by discovery, and one entry is opened, entry 0
// unless the user named a serial or an entry.
#pragma once

#include <libcrlink.h>
// After libcrlink.h, whose limit it reads.
#include <device_table.h>

#include <optional>
#include <string>
#include <string_view>

// The entries of the device table (device_table.h): discovery fills at most
// this many, the CRLINK_MAX_DEVICES of the header when it has one above 100.
// Every table a tool hands to crlink_devices_find has this size.
using crlink::kDeviceTableEntries;

// The controller the user chose: by serial, by device-table index, or
// neither, and then entry 0.  At most one of the two is set.
struct ControllerChoice {
    const char* serial = nullptr; // the SerialString to open, or null
    const char* device = nullptr; // the entry index, decimal digits as typed, or null
};

// The serial of a device-table entry as stored, never read past its array,
// even when the library left it without its terminating NUL.
std::string_view entry_serial(const crlink_device_type& entry);

// A serial as the tools print it: its control characters (an ESC, a line
// feed) written \xHH, as the trace's messages write them, so that a serial
// never moves the cursor or splits the line it is printed in.  It is shown
// as a message shows text (printable), not as the trace writes it
// (escape_word), so that a serial with a blank reads as it is typed after
// --serial.
std::string shown_serial(std::string_view serial);

// Clears all kDeviceTableEntries entries of `devices`, then fills the table by
// discovery (crlink_devices_find); its result is not used.
void discover_controllers(crlink_device_type* devices);

// The device-table index of the chosen controller: entry 0 without a choice
// (filled or not).  When the choice names no controller, nothing, and `why`
// is the line that says so (without a line feed):
//   "No controller with serial SERIAL (attached: A, B)" for an unknown serial,
//   "Several controllers have serial SERIAL (entries 0, 2); pick one with
//   PICK_HINT" when more than one entry has it,
//   "No controller in entry N (attached: 0, 1)" for an empty or too large
//   index ("none" when nothing is attached).
// Makes no library call.
std::optional<int> chosen_entry(const crlink_device_type* devices, const ControllerChoice& choice,
                                std::string& why, std::string_view pick_hint);

// Opens the chosen controller.  Without a choice that is entry 0, and an
// empty entry 0 opens nothing silently.  Otherwise, when the choice names no
// controller, chosen_entry's line (the way to pick one: "--device N") goes to
// standard output and nothing is opened.
// crlink_device_open is called only on a filled entry.  Returns the handle,
// or null when nothing was opened or the open failed.
usb_dev_handle* open_chosen_controller(const crlink_device_type* devices,
                                       const ControllerChoice& choice);

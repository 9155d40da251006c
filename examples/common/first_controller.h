// Discovery and the open-first-controller rule that every tool follows: the
// device table is cleared, filled by discovery, and only entry 0 is opened.
#pragma once

#include <libcrlink.h>

// Clears all CRLINK_MAX_DEVICES entries of `devices`, then fills the table by
// discovery (crlink_devices_find); its result is not used.
void discover_controllers(crlink_device_type* devices);

// Opens the controller of entry 0.  Null when discovery left entry 0 empty
// (then crlink_device_open is not called) or when the open failed.
usb_dev_handle* open_first_controller(const crlink_device_type* devices);

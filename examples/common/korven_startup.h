// SPDX-License-Identifier: MIT
// Start-up of the CAMAC crate tools: discovery, opening the chosen KORVEN
// (device-table entry 0 unless a serial or an entry was named), and the
// data-line test on station 1, subaddress 0.
#pragma once

#include "controller_choice.h"

#include <libcrlink.h>

// Clears the kDeviceTableEntries entries of `devices`, discovers the attached
// controllers into it and opens the chosen one.  If no controller was found
// or the open fails, prints the failure message and returns null without
// issuing any CAMAC command.  Otherwise prints the test messages around the
// data-line test, the first flushed before the test begins, and returns the
// open handle.  The test's single read stores its data word in *CamD; every
// command of the test stores its responses in *CamQ and *CamX.
usb_dev_handle* korven_startup(crlink_device_type* devices, const ControllerChoice& choice,
                               long* CamD, int* CamQ, int* CamX);

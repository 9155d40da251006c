// Start-up of the CAMAC crate tools: discovery, opening the KORVEN of
// device-table entry 0, and the data-line test on station 1, subaddress 0.
#pragma once

#include <libcrlink.h>

// Clears the CRLINK_MAX_DEVICES entries of `devices`, discovers the attached
// controllers into it and opens entry 0.  If no controller was found or the
// open fails, prints the failure message and returns null without issuing any
// CAMAC command.  Otherwise prints the test messages around the data-line test
// and returns the open handle.  The test's single read stores its data word in
// *CamD; every command of the test stores its responses in *CamQ and *CamX.
usb_dev_handle* korven_startup(crlink_device_type* devices, long* CamD, int* CamQ, int* CamX);

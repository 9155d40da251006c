// SPDX-License-Identifier: MIT
// Emptying the controller's data buffer after an acquisition.
#pragma once

#include <libcrlink.h>

constexpr int kMaxBulkReads = 101;

// Bulk reads (8192 bytes, time-out 100 ms) into a 20000-byte buffer whose data
// are discarded, until a read returns 0 or less or kMaxBulkReads reads have
// all returned data.  Returns the number of reads that returned data.
int drain_bulk_data(usb_dev_handle* udev);

// SPDX-License-Identifier: MIT
#include "bulk_drain.h"

namespace {

constexpr int kReadLength = 8192;
constexpr int kReadTimeout = 100;

} // namespace

int drain_bulk_data(usb_dev_handle* udev) {
    // The receive buffer of the bulk reads: 10000 16-bit words, despite the
    // name the tool has always given it.  Its 20000 bytes bound what one read
    // may store; each read overwrites the last and nothing examines them.
    short IntArray[10000];
    int k = 0;
    while (k < kMaxBulkReads) {
        const int ret = crlink_bulk_read(udev, IntArray, kReadLength, kReadTimeout);
        if (ret <= 0) {
            break;
        }
        ++k;
    }
    return k;
}

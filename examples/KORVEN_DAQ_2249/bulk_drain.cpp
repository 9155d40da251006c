#include "bulk_drain.h"

namespace {

constexpr int kReadLength = 8192;
constexpr int kReadTimeout = 100;

} // namespace

int drain_bulk_data(usb_dev_handle* udev) {
    short IntArray[10000]; // 20000 bytes bound what one read may store; never examined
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

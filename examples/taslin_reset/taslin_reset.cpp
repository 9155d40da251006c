// SPDX-License-Identifier: MIT
// taslin_reset: empties the USB FIFO of a TASLIN, the VME crate controller,
// by reading it until a read fails.  Takes no arguments but the options
// every tool shares.
#include "controller_choice.h"
#include "tool_options.h"
#include "tools.h"

#include <libcrlink.h>

#include <cstdio>

namespace {

constexpr int kFifoBufferInts = 10000;
constexpr int kFifoReadLength = 512;
constexpr int kFifoReadTimeout = 30;

// The drain's two bounds.  A read that delivers nothing (result 0) may have
// found nothing yet, so it does not end the drain; so many of them in a row
// do.  The other bound is the reads in all, far more than a FIFO holds.
constexpr long kMaxEmptyReadsInARow = 1000;
constexpr long kMaxReads = 1000000;

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kTaslinReset);

    crlink_device_type devices[kDeviceTableEntries];
    discover_controllers(devices);

    usb_dev_handle* udev = open_chosen_controller(devices, options.controller);
    if (udev == nullptr) {
        // The blanks before the line feeds, here and in the closing line, are
        // kept byte for byte: scripts match these texts.
        std::fputs("\n\nFailed to Open TASLIN \n\n", stdout);
        return 0;
    }
    std::fputs("TASLIN Device open\n", stdout);

    // What is read is thrown away; each read overwrites the last.
    int IntArray[kFifoBufferInts];
    long reads = 0;
    long empty_in_a_row = 0;
    for (;;) {
        const int ret = crlink_usbfifo_read(udev, IntArray, kFifoReadLength, kFifoReadTimeout);
        ++reads;
        if (ret < 0) {
            break;
        }
        empty_in_a_row = ret == 0 ? empty_in_a_row + 1 : 0;
        if (empty_in_a_row == kMaxEmptyReadsInARow) {
            std::fprintf(stderr, "%s: %ld reads in a row delivered nothing; the drain stops here\n",
                         kTaslinReset.name, kMaxEmptyReadsInARow);
            break;
        }
        if (reads == kMaxReads) {
            std::fprintf(stderr,
                         "%s: the FIFO did not run empty in %ld reads; the drain stops here\n",
                         kTaslinReset.name, kMaxReads);
            break;
        }
    }

    // A close that fails (the controller was unplugged during the drain, say)
    // is not reported as a close.
    if (crlink_device_close(udev) < 0) {
        std::fputs("\n TASLIN Device could not be closed \n\n", stdout);
    } else {
        std::fputs("\n TASLIN Device closed \n\n", stdout);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as standard input to the NAF console running on an
// emulated KORVEN, through the console functions korven_demo runs.
#include "naf_console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <libcrlink.h>
#include <span>

namespace {

usb_dev_handle* udev = nullptr;
std::FILE* sink = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("CRLINK_EMULATE", "korven", 1);
    unsetenv("CRLINK_TRACE");
    unsetenv("CRLINK_FAULTS");
    static crlink_device_type devices[CRLINK_MAX_DEVICES] = {};
    crlink_devices_find(devices);
    udev = crlink_device_open(devices[0].usbdev);
    sink = std::fopen("/dev/null", "w");
    if (udev == nullptr || sink == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(std::span<const unsigned char>(data, size));
    ConsoleState state;
    run_console(in, sink, udev, state);
    return 0;
}

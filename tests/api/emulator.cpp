// SPDX-License-Identifier: MIT
#include "emulator.h"

#include <bus.h>

#include <cstdio>
#include <cstdlib>

namespace crtest {

// Wraps the C API for the fixture: the CAMAC helpers gather the result code and the D, Q and X
// outputs in one struct, which keeps its sentinels where the library stores nothing. A test
// attaches a controller, which sets the environment, runs discovery and opens entry 0; TearDown
// closes the handle and then clears the variables.
Camac camac_read(usb_dev_handle* udev, int n, int a, int f) {
    Camac c;
    c.result = CAMAC_read(udev, n, a, f, &c.d, &c.q, &c.x);
    return c;
}

Camac camac_write(usb_dev_handle* udev, int n, int a, int f, long d) {
    Camac c;
    c.result = CAMAC_write(udev, n, a, f, d, &c.q, &c.x);
    return c;
}

std::uint64_t next_call_number() {
    return crlink::emu::Bus::instance().call_faults().calls() + 1;
}

void Emulator::SetUp() {
    unsetenv("CRLINK_TRACE");
}

void Emulator::TearDown() {
    crlink_device_close(udev);
    unsetenv("CRLINK_EMULATE");
    unsetenv("CRLINK_FAULTS");
    unsetenv("CRLINK_TIMING");
    unsetenv("CRLINK_TRACE");
}

int Emulator::discover(const std::string& controllers, const std::string& faults) {
    setenv("CRLINK_EMULATE", controllers.c_str(), 1);
    setenv("CRLINK_FAULTS", faults.c_str(), 1);
    return crlink_devices_find(devices);
}

usb_dev_handle* Emulator::attach(const std::string& kind, const std::string& faults) {
    // Counts through the whole process, so no two attaches share a serial: the first korven is
    // "korven:T000001", whose seven characters and terminator just fill SerialString.
    static int serial = 0;
    char text[16];
    std::snprintf(text, sizeof text, ":T%06d", ++serial);
    EXPECT_EQ(discover(kind + text, faults), 1);
    udev = crlink_device_open(devices[0].usbdev);
    return udev;
}

} // namespace crtest

// SPDX-License-Identifier: MIT
// Fixture for tests of the emulated controllers through the C API: sets the
// CRLINK_* environment, discovers and opens entry 0.
#pragma once

#include <libcrlink.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace crtest {

// Responses of one CAMAC command; D, Q and X start as sentinels so that a
// test sees whether the library stored them.
struct Camac {
    static constexpr long kUnsetD = -12345;
    static constexpr int kUnset = -7;
    int result = 0;
    long d = kUnsetD;
    int q = kUnset;
    int x = kUnset;
};

Camac camac_read(usb_dev_handle* udev, int n, int a, int f);
Camac camac_write(usb_dev_handle* udev, int n, int a, int f, long d);

// The number that the next library call of this process gets (fail@K, unplug@K).
std::uint64_t next_call_number();

class Emulator : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sets CRLINK_EMULATE and CRLINK_FAULTS (CRLINK_TRACE stays as set) and
    // runs discovery; returns its result.
    int discover(const std::string& controllers, const std::string& faults = "");

    // A controller of `kind` ("korven" or "taslin") never attached before, so
    // its state is fresh; discovered and opened as entry 0.
    usb_dev_handle* attach(const std::string& kind, const std::string& faults = "");

    crlink_device_type devices[CRLINK_MAX_DEVICES]{};
    usb_dev_handle* udev = nullptr;
};

} // namespace crtest

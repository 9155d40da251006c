// SPDX-License-Identifier: MIT
// The pieces of the shared command line on their own, without a tool: the
// listing of a device table and the check of an output stream.
#include "controller_choice.h"
#include "controller_list.h"
#include "output_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What `write` puts into a temporary stream, read back whole.
template <typename Write> std::string written(Write write) {
    std::FILE* f = std::tmpfile();
    write(f);
    std::rewind(f);
    std::string text;
    for (int c = std::getc(f); c != EOF; c = std::getc(f)) {
        text += static_cast<char>(c);
    }
    std::fclose(f);
    return text;
}

TEST(ControllerList, ListsEveryFilledEntryUpToTheLast) {
    static struct usb_device device{};
    crlink_device_type devices[kDeviceTableEntries]{};
    const auto fill = [&](int i, const char* serial) {
        devices[i].usbdev = &device;
        std::memcpy(devices[i].SerialString, serial, std::strlen(serial));
    };
    fill(0, "AAA1");
    fill(7, "");
    fill(kDeviceTableEntries - 1, "LAST");
    // A serial that fills its array without a terminating NUL is shown as
    // stored, and nothing past it.
    std::memset(devices[3].SerialString, 'S', sizeof devices[3].SerialString);
    devices[3].usbdev = &device;
    devices[4].SerialString[0] = 'Z'; // a serial without a controller is no entry

    EXPECT_EQ(written([&](std::FILE* f) { print_controller_list(devices, f); }),
              "0  AAA1\n3  SSSSSSSS\n7  \n99  LAST\n");

    const crlink_device_type empty[kDeviceTableEntries]{};
    EXPECT_EQ(written([&](std::FILE* f) { print_controller_list(empty, f); }),
              "No controller attached\n");
}

TEST(OutputCheck, ReportsLostOutputOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("lost", full);
    bool kept = true;
    EXPECT_EQ(written([&](std::FILE* f) { kept = check_output_stream(full, "tool", f); }),
              "tool: standard output: No space left on device\n");
    EXPECT_FALSE(kept);

    std::FILE* fine = std::tmpfile();
    std::fputs("kept", fine);
    EXPECT_EQ(written([&](std::FILE* f) { kept = check_output_stream(fine, "tool", f); }), "");
    EXPECT_TRUE(kept);
}

} // namespace

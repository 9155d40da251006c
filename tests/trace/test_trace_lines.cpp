// SPDX-License-Identifier: MIT
// CRLINK_TRACE: one line per call, "NAME ARGS -> RESULT FIELDS".
#include "emulator.h"

#include <file_helpers.h>

#include <call_trace.h>
#include <calls.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace crtest {
namespace {

// The call lines of a trace file, after its header.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("# crlink trace 1 ", 0), 0u) << header;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Trace : public Emulator {
  protected:
    void SetUp() override {
        Emulator::SetUp();
        write_file(path,
                   "# crlink trace 1 korven_demo 0.9 the emulation\nCAMAC_Z -> 0\n# left over "
                   "from an earlier trace\n");
        setenv("CRLINK_TRACE", path.c_str(), 1);
    }
    TempDir dir;
    std::filesystem::path path = dir.path() / "trace.txt";
};

struct Call {
    std::function<void(usb_dev_handle*)> call;
    std::string line;
};

std::string hex_of(const unsigned char* bytes, std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        const char digits[] = "0123456789abcdef";
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Runs each call on `udev` and expects the trace to hold discovery, the open
// and then exactly the calls' lines.
void expect_lines(const std::filesystem::path& path, const crlink_device_type& entry,
                  usb_dev_handle* udev, const std::vector<Call>& calls) {
    std::vector<std::string> expected = {std::string("crlink_devices_find -> 1 SERIALS=") +
                                             entry.SerialString,
                                         "crlink_device_open 0 -> 1"};
    for (const Call& c : calls) {
        c.call(udev);
        expected.push_back(c.line);
    }
    EXPECT_EQ(lines_of(path), expected);
}

TEST_F(Trace, EveryKorvenFunctionWritesItsLineWithTheResponses) {
    ASSERT_NE(attach("korven"), nullptr);
    long d = 0, value = 0;
    int q = 0, x = 0, ints[4] = {};
    long stack[] = {3, 0x602, 0x10, 0xFFFF, 777};
    long bad_stack[] = {-5, 1};
    long adc_stack[] = {1, 3 * 512}; // N3 A0 F0: one data word per event
    unsigned char block[256];
    for (int i = 0; i < 256; ++i) {
        block[i] = static_cast<unsigned char>(i);
    }
    unsigned char bytes[8] = {};
    const std::vector<Call> calls = {
        {[](usb_dev_handle* h) { CAMAC_Z(h); }, "CAMAC_Z -> 0"},
        {[](usb_dev_handle* h) { CAMAC_C(h); }, "CAMAC_C -> 0"},
        {[](usb_dev_handle* h) { CAMAC_I(h, 1); }, "CAMAC_I 1 -> 0"},
        {[](usb_dev_handle* h) { CAMAC_I(h, 0); }, "CAMAC_I 0 -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_write(h, 1, 0, 16, 11184810, &q, &x); },
         "CAMAC_write 1 0 16 11184810 -> 0 Q=1 X=1"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, 1, 0, 0, &d, &q, &x); },
         "CAMAC_read 1 0 0 -> 0 D=11184810 Q=1 X=1"},
        // A command without data stores no D; an unknown function answers Q=0.
        {[&](usb_dev_handle* h) { CAMAC_read(h, 1, 0, 9, &d, &q, &x); },
         "CAMAC_read 1 0 9 -> 0 Q=1 X=1"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, 1, 0, 1, &d, &q, &x); },
         "CAMAC_read 1 0 1 -> 0 D=0 Q=0 X=1"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, 7, 0, 0, &d, &q, &x); },
         "CAMAC_read 7 0 0 -> 0 D=0 Q=0 X=0"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, -3, 17, 16, &d, &q, &x); },
         "CAMAC_read -3 17 16 -> -1"},
        {[&](usb_dev_handle* h) { CAMAC_write(h, 25, 9, 16, -2, &q, &x); },
         "CAMAC_write 25 9 16 -2 -> 0 Q=1 X=1"},
        {[&](usb_dev_handle* h) { CAMAC_write(h, 1, 0, 16, 5, nullptr, &x); },
         "CAMAC_write 1 0 16 5 -> -1"},
        {[&](usb_dev_handle* h) { crlink_stack_write(h, 2, stack); },
         "crlink_stack_write 2 3 1538 16 65535 -> 0"},
        {[&](usb_dev_handle* h) { crlink_stack_write(h, 2, bad_stack); },
         "crlink_stack_write 2 -5 -> -1"},
        {[](usb_dev_handle* h) { crlink_stack_write(h, 2, nullptr); },
         "crlink_stack_write 2 -> -1"},
        {[&](usb_dev_handle* h) { crlink_bulk_read(h, ints, 16, 100); },
         "crlink_bulk_read 16 100 -> 0"},
        {[&](usb_dev_handle* h) { crlink_stack_write(h, 2, adc_stack); },
         "crlink_stack_write 2 1 1536 -> 0"},
        {[](usb_dev_handle* h) { crlink_register_write(h, 1, 1); },
         "crlink_register_write 1 1 -> 0"},
        // Event 0: its header (event 0, one word), then channel 0 (200) with X and Q.
        {[&](usb_dev_handle* h) { crlink_bulk_read(h, bytes, 8, 100); },
         "crlink_bulk_read 8 100 -> 8 DATA=01000000c8000003"},
        {[&](usb_dev_handle* h) { crlink_bulk_read(h, bytes, 3, 100); },
         "crlink_bulk_read 3 100 -> 3 DATA=010001"},
        {[&](usb_dev_handle* h) { crlink_bulk_read(h, bytes, -1, 100); },
         "crlink_bulk_read -1 100 -> -1"},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, ints, 512, 30); },
         "crlink_usbfifo_read 512 30 -> -1"},
        {[&](usb_dev_handle* h) { crlink_flashblock_program(h, block); },
         "crlink_flashblock_program " + hex_of(block, 256) + " -> 0"},
        {[](usb_dev_handle* h) { crlink_flashblock_program(h, nullptr); },
         "crlink_flashblock_program -> -1"},
        {[&](usb_dev_handle* h) { CAMAC_register_read(h, 0, &value); },
         "CAMAC_register_read 0 -> 0 VALUE=1263468801"},
        {[](usb_dev_handle* h) { crlink_reset_toggle(h); }, "crlink_reset_toggle -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_register_read(h, 1, &value); },
         "CAMAC_register_read 1 -> 0 VALUE=1"},
        {[&](usb_dev_handle* h) { CAMAC_register_read(h, 16, &value); },
         "CAMAC_register_read 16 -> -1"},
        {[&](usb_dev_handle* h) { VME_register_read(h, 0, &value); }, "VME_register_read 0 -> -1"},
        {[](usb_dev_handle* h) { crlink_device_close(h); }, "crlink_device_close -> 0"},
        {[](usb_dev_handle* h) { crlink_device_close(h); }, "crlink_device_close -> -1"},
        {[](usb_dev_handle*) { crlink_device_open(nullptr); }, "crlink_device_open -1 -> 0"},
        {[](usb_dev_handle*) { CAMAC_Z(nullptr); }, "CAMAC_Z -> -1"},
    };
    expect_lines(path, devices[0], udev, calls);
    udev = nullptr;
}

TEST_F(Trace, EveryTaslinFunctionWritesItsLineWithTheResponses) {
    ASSERT_NE(attach("taslin"), nullptr);
    long value = 0;
    int words[512] = {};
    // The FIFO's words count up from 0xF1F00000, little-endian.
    std::vector<unsigned char> rest;
    for (std::uint32_t word = 0xF1F00002; word < 0xF1F00000 + 1664 / 4; ++word) {
        for (int shift = 0; shift < 32; shift += 8) {
            rest.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    const std::vector<Call> calls = {
        {[&](usb_dev_handle* h) { VME_register_read(h, 0, &value); },
         "VME_register_read 0 -> 0 VALUE=1413546241"},
        {[](usb_dev_handle* h) { crlink_register_write(h, 3, -9); },
         "crlink_register_write 3 -9 -> 0"},
        {[&](usb_dev_handle* h) { VME_register_read(h, 3, &value); },
         "VME_register_read 3 -> 0 VALUE=-9"},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, words, 8, 30); },
         "crlink_usbfifo_read 8 30 -> 8 DATA=0000f0f10100f0f1"},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, words, 0, 30); },
         "crlink_usbfifo_read 0 30 -> 0"},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, words, 2048, 30); },
         "crlink_usbfifo_read 2048 30 -> 1656 DATA=" + hex_of(rest.data(), rest.size())},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, words, 512, 30); },
         "crlink_usbfifo_read 512 30 -> -1"},
        {[&](usb_dev_handle* h) { CAMAC_register_read(h, 0, &value); },
         "CAMAC_register_read 0 -> -1"},
    };
    expect_lines(path, devices[0], udev, calls);
}

TEST_F(Trace, DiscoveryListsEverySerialAndNothingWhenNoneIsFound) {
    ASSERT_EQ(discover("korven:CC0042,taslin,korven:A"), 3);
    ASSERT_EQ(discover(""), 0);
    EXPECT_EQ(crlink_devices_find(nullptr), -1);
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{"crlink_devices_find -> 3 SERIALS=CC0042,VM0002,A",
                                        "crlink_devices_find -> 0", "crlink_devices_find -> -1"}));
}

TEST_F(Trace, EachLineIsInTheFileWhenTheCallReturns) {
    ASSERT_EQ(discover("korven", "open"), 1);
    const std::string found = "crlink_devices_find -> 1 SERIALS=CC0001";
    EXPECT_EQ(lines_of(path), std::vector<std::string>{found});
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{found, "crlink_device_open 0 -> 0"}));
}

TEST_F(Trace, ANewPathAtDiscoveryStartsANewFileAndEmptyStopsTracing) {
    ASSERT_EQ(discover("taslin,korven"), 2);
    udev = crlink_device_open(devices[1].usbdev);
    const auto second = dir.path() / "second.txt";
    setenv("CRLINK_TRACE", second.c_str(), 1);
    ASSERT_EQ(crlink_devices_find(devices), 2);
    CAMAC_C(udev);
    setenv("CRLINK_TRACE", "", 1);
    ASSERT_EQ(crlink_devices_find(devices), 2);
    CAMAC_Z(udev);
    const std::string found = "crlink_devices_find -> 2 SERIALS=VM0001,CC0002";
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{found, "crlink_device_open 1 -> 1"}));
    EXPECT_EQ(lines_of(second), (std::vector<std::string>{found, "CAMAC_C -> 0"}));
}

TEST_F(Trace, AnUnwritablePathIsReportedOnce) {
    setenv("CRLINK_TRACE", (dir.path() / "missing" / "trace.txt").c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_NE(attach("korven"), nullptr);
    CAMAC_Z(udev);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing/trace.txt"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Trace, AForcedFailureEndsInForcedAndNoOtherLineDoes) {
    // From the next call: 0 and 1 discoveries, then the opens and CAMAC_Z.
    std::string faults;
    for (const int offset : {1, 2, 4}) {
        faults +=
            (faults.empty() ? "fail@" : ",fail@") + std::to_string(next_call_number() + offset);
    }
    ASSERT_EQ(discover("korven", faults), 1);
    ASSERT_EQ(crlink_devices_find(devices), -1);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    udev = crlink_device_open(devices[0].usbdev);
    EXPECT_EQ(CAMAC_Z(udev), -1);
    EXPECT_EQ(CAMAC_Z(udev), 0);
    EXPECT_EQ(crlink_device_close(udev), 0);
    EXPECT_EQ(CAMAC_Z(udev), -1);
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{
                  "crlink_devices_find -> 1 SERIALS=CC0001", "crlink_devices_find -> -1 FORCED=1",
                  "crlink_device_open 0 -> 0 FORCED=1",
                  "crlink_device_open 0 -> 1", // the failed discovery left entry 0 as it was
                  "CAMAC_Z -> -1 FORCED=1", "CAMAC_Z -> 0", "crlink_device_close -> 0",
                  "CAMAC_Z -> -1"}));
}

// FORCED=1 goes on the line of a forced call only if the call failed, by
// each function's own measure of failure (crlink_device_open: 0), whether
// the layer writes the line itself (discovery, open) or a function's row
// writes it (front/calls.h).
TEST(CallTrace, TheForcedMarkGoesOnlyOnAFailedCall) {
    using crlink::front::Functions;
    using crlink::front::Row;
    TempDir dir;
    const auto path = dir.path() / "trace.txt";
    crlink::trace::CallTrace trace;
    trace.use_path(path.string());
    usb_dev_handle* const some_handle = reinterpret_cast<usb_dev_handle*>(&trace);
    Row<&Functions::CAMAC_Z>::trace(trace, 0, true);
    Row<&Functions::CAMAC_Z>::trace(trace, -1, true);
    Row<&Functions::CAMAC_C>::trace(trace, -1, false);
    trace.device_open(nullptr, some_handle, true);
    trace.device_open(nullptr, nullptr, true);
    trace.devices_find({}, 0, true);
    trace.devices_find({}, -1, true);
    Row<&Functions::crlink_bulk_read>::trace(trace, 0, true, nullptr, 0, 0);
    Row<&Functions::crlink_bulk_read>::trace(trace, -1, true, nullptr, 0, 0);
    const long value = 7;
    Row<&Functions::VME_register_read>::trace(trace, 0, true, 4L, &value);
    Row<&Functions::VME_register_read>::trace(trace, -1, true, 4L, &value);
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{
                  "CAMAC_Z -> 0", "CAMAC_Z -> -1 FORCED=1", "CAMAC_C -> -1",
                  "crlink_device_open -1 -> 1", "crlink_device_open -1 -> 0 FORCED=1",
                  "crlink_devices_find -> 0", "crlink_devices_find -> -1 FORCED=1",
                  "crlink_bulk_read 0 0 -> 0", "crlink_bulk_read 0 0 -> -1 FORCED=1",
                  "VME_register_read 4 -> 0 VALUE=7", "VME_register_read 4 -> -1 FORCED=1"}));
}

} // namespace
} // namespace crtest

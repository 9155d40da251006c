// CRLINK_TRACE: one line per call, "NAME ARGS -> RESULT".
#include "emulator.h"

#include <file_helpers.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace crtest {
namespace {

// These tests make library calls and compare the file that CRLINK_TRACE names with the lines
// expected. The fixture sets the variable before a test runs, but the library takes the path up at
// discovery, which attach() and discover() perform; a test that changes the variable has to run
// discovery again for it to count. lines_of returns the lines without their newlines, and an empty
// list for an empty file.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Trace : public Emulator {
  protected:
    void SetUp() override {
        Emulator::SetUp();
        // This old line appears in none of the expected lists, so a trace that appended to an
        // existing file would fail the comparisons.
        write_file(path, "left over from an earlier run\n");
        setenv("CRLINK_TRACE", path.c_str(), 1);
    }
    TempDir dir;
    std::filesystem::path path = dir.path() / "trace.txt";
};

// A library call and the line it must leave. The handle comes in as a parameter, which lets rows
// about a null handle or device ignore it.
struct Call {
    std::function<void(usb_dev_handle*)> call;
    std::string line;
};

// The rows run in order on one handle, so their order matters: the first close succeeds, the
// second finds the handle closed and gives -1, and rows needing an open handle must stand before
// both.
TEST_F(Trace, EveryFunctionWritesItsLine) {
    ASSERT_NE(attach("korven"), nullptr);
    long d = 0, value = 0;
    int q = 0, x = 0, ints[4] = {};
    // The leading 3 counts the words after it, so 777 lies past the end and must not be traced.
    // 0x602 is 1538, or 3*512 + 0*32 + 2: station 3, A 0, F 2.
    long stack[] = {3, 0x602, 0x10, 0xFFFF, 777};
    // With a negative count there are no words to trace, so the line shows -5 and not the 1 behind
    // it.
    long bad_stack[] = {-5, 1};
    unsigned char block[256];
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        block[i] = static_cast<unsigned char>(i);
        const char digits[] = "0123456789abcdef";
        // The high half of the byte comes first: 167 gives digits[10] and digits[7], "a7".
        hex += digits[i >> 4];
        hex += digits[i & 15];
    }
    const std::vector<Call> calls = {
        {[](usb_dev_handle* h) { CAMAC_Z(h); }, "CAMAC_Z -> 0"},
        {[](usb_dev_handle* h) { CAMAC_C(h); }, "CAMAC_C -> 0"},
        {[](usb_dev_handle* h) { CAMAC_I(h, 1); }, "CAMAC_I 1 -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, 1, 0, 0, &d, &q, &x); }, "CAMAC_read 1 0 0 -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_read(h, -3, 17, 16, &d, &q, &x); },
         "CAMAC_read -3 17 16 -> -1"},
        {[&](usb_dev_handle* h) { CAMAC_write(h, 1, 0, 16, 11184810, &q, &x); },
         "CAMAC_write 1 0 16 11184810 -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_write(h, 25, 9, 16, -2, &q, &x); },
         "CAMAC_write 25 9 16 -2 -> 0"},
        {[&](usb_dev_handle* h) { crlink_stack_write(h, 2, stack); },
         "crlink_stack_write 2 3 1538 16 65535 -> 0"},
        {[&](usb_dev_handle* h) { crlink_stack_write(h, 2, bad_stack); },
         "crlink_stack_write 2 -5 -> -1"},
        {[](usb_dev_handle* h) { crlink_stack_write(h, 2, nullptr); },
         "crlink_stack_write 2 -> -1"},
        {[](usb_dev_handle* h) { crlink_register_write(h, 1, 0); },
         "crlink_register_write 1 0 -> 0"},
        {[&](usb_dev_handle* h) { crlink_bulk_read(h, ints, 16, 100); },
         "crlink_bulk_read 16 100 -> 0"},
        {[&](usb_dev_handle* h) { crlink_usbfifo_read(h, ints, 512, 30); },
         "crlink_usbfifo_read 512 30 -> -1"},
        {[&](usb_dev_handle* h) { crlink_flashblock_program(h, block); },
         "crlink_flashblock_program " + hex + " -> 0"},
        {[](usb_dev_handle* h) { crlink_reset_toggle(h); }, "crlink_reset_toggle -> 0"},
        {[&](usb_dev_handle* h) { CAMAC_register_read(h, 0, &value); },
         "CAMAC_register_read 0 -> 0"},
        {[&](usb_dev_handle* h) { VME_register_read(h, 0, &value); }, "VME_register_read 0 -> -1"},
        {[](usb_dev_handle* h) { crlink_device_close(h); }, "crlink_device_close -> 0"},
        {[](usb_dev_handle* h) { crlink_device_close(h); }, "crlink_device_close -> -1"},
        {[](usb_dev_handle*) { crlink_device_open(nullptr); }, "crlink_device_open -1 -> 0"},
        {[](usb_dev_handle*) { CAMAC_Z(nullptr); }, "CAMAC_Z -> -1"},
    };
    // attach() has already made these two calls, so their lines stand before those of the table.
    std::vector<std::string> expected = {"crlink_devices_find -> 1", "crlink_device_open 0 -> 1"};
    for (const Call& c : calls) {
        c.call(udev);
        expected.push_back(c.line);
    }
    // A row of the table has closed this handle, so nothing may use it from here on.
    udev = nullptr;
    EXPECT_EQ(lines_of(path), expected);
}

// The file is read between calls, while tracing is still on, so a line held back in a buffer would
// be missing. A failed open is traced with the result 0.
TEST_F(Trace, EachLineIsInTheFileWhenTheCallReturns) {
    ASSERT_EQ(discover("korven", "open"), 1);
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"crlink_devices_find -> 1"});
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{"crlink_devices_find -> 1", "crlink_device_open 0 -> 0"}));
}

// The discovery that finds a new path already writes its own line to the new file. The one that
// finds the variable empty writes none, and neither does the CAMAC_Z after it, so both files end
// before those calls. The handle opened at the start stays usable throughout.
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
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{"crlink_devices_find -> 2", "crlink_device_open 1 -> 1"}));
    EXPECT_EQ(lines_of(second),
              (std::vector<std::string>{"crlink_devices_find -> 2", "CAMAC_C -> 0"}));
}

// The directory "missing" is never created, so the trace file cannot be opened. Discovery, opening
// and CAMAC_Z would each write a line, yet just one message may appear, and the controller must
// still open.
TEST_F(Trace, AnUnwritablePathIsReportedOnce) {
    setenv("CRLINK_TRACE", (dir.path() / "missing" / "trace.txt").c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_NE(attach("korven"), nullptr);
    CAMAC_Z(udev);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing/trace.txt"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

} // namespace
} // namespace crtest

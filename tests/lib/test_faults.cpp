// SPDX-License-Identifier: MIT
// CRLINK_FAULTS: each key does what it says.
#include "emulator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace crtest {
namespace {

// The tests set up emulated controllers with a fault string and check both what the library calls
// return and what they leave untouched. Bulk and FIFO reads go through reads(), which refills its
// buffer with this guard byte before each call, so that a stray write shows up. The other tests
// start their outputs from marker values for the same purpose. Faults are given when attaching, so
// the table-driven tests close the handle at the end of each row and attach afresh for the next.
constexpr unsigned char kGuard = 0xEE;

// Results of successive bulk (KORVEN) or FIFO (TASLIN) reads of `length`
// bytes into a guarded buffer; checks that nothing lands beyond `length`.
std::vector<int> reads(usb_dev_handle* udev, bool fifo, int count, int length) {
    std::vector<int> results;
    // The first length / 4 ints hold the request and 64 more stand guard: a length of 100 gives 89
    // ints, or 356 bytes, of which the last 256 must never change.
    std::vector<int> buffer(static_cast<std::size_t>(length) / 4 + 64);
    for (int i = 0; i < count; ++i) {
        std::memset(buffer.data(), kGuard, buffer.size() * sizeof(int));
        const int r = fifo ? crlink_usbfifo_read(udev, buffer.data(), length, 30)
                           : crlink_bulk_read(udev, buffer.data(), length, 100);
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (int at = 0; at < static_cast<int>(buffer.size() * sizeof(int)); ++at) {
            // With r = 16, bytes 0 to 15 must be 0xA5 and the rest guard; with r zero or negative
            // the comparison never holds, so the whole buffer must be untouched.
            const unsigned char want = at < r ? 0xA5 : kGuard; // forced data is 0xA5 bytes
            if (bytes[at] != want) {
                ADD_FAILURE() << "read " << i << " byte " << at << " is " << int{bytes[at]};
                // One report per read is enough; without this a single wrong read could report
                // hundreds of bytes.
                break;
            }
        }
        results.push_back(r);
    }
    return results;
}

// One row of the table. The size of results also sets how many reads are made, so extra entries at
// its end check what follows once the list has run out.
struct ForcedCase {
    const char* faults;
    bool fifo;
    int length;
    std::vector<int> results;
};

using Faults = Emulator;

// Once a list is used up, a bulk read returns 0 and a FIFO read -1, as "bulk=5/-3" and "fifo=7"
// show. A trailing * repeats the last number instead, and a number above the requested length is
// cut to it, so 600 gives 512.
TEST_F(Faults, ForcedReadResultsFollowTheList) {
    const ForcedCase cases[] = {
        {"bulk=8192/8192/0", false, 8192, {8192, 8192, 0, 0, 0}},
        {"bulk=8192*", false, 8192, {8192, 8192, 8192, 8192, 8192}},
        {"bulk=5/-3", false, 100, {5, -3, 0, 0}},
        {"bulk=30000*", false, 100, {100, 100}}, // never more than the length
        {"bulk=0x10", false, 20000, {16, 0}},
        {"fifo=0/512/-1", true, 512, {0, 512, -1, -1}},
        {"fifo=512*", true, 512, {512, 512, 512, 512, 512, 512}},
        {"fifo=7", true, 512, {7, -1}},
        {"fifo=600", true, 512, {512, -1}},
        {"fifo=-1*", true, 512, {-1, -1}},
        // Blanks at either end of a word, and of a list's numbers, are alike.
        {"fifo= 7", true, 512, {7, -1}},
        {"fifo=7 ", true, 512, {7, -1}},
        {" bulk = 5 / -3 ", false, 100, {5, -3, 0}},
        {"camac , bulk=2 *", false, 100, {2, 2}},
    };
    for (const ForcedCase& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_NE(attach(c.fifo ? "taslin" : "korven", c.faults), nullptr);
        EXPECT_EQ(reads(udev, c.fifo, static_cast<int>(c.results.size()), c.length), c.results);
        crlink_device_close(udev);
    }
}

// The handle stays open across the second discovery. The repeated 64, 0 shows that the list was
// rewound, as a list that merely ran on would give 0, 0.
TEST_F(Faults, ForcedListsStartAgainAtEachDiscovery) {
    ASSERT_NE(attach("korven", "bulk=64/0"), nullptr);
    EXPECT_EQ(reads(udev, false, 2, 100), (std::vector<int>{64, 0}));
    ASSERT_EQ(crlink_devices_find(devices), 1);
    EXPECT_EQ(reads(udev, false, 2, 100), (std::vector<int>{64, 0}));
}

// Discovery still counts and lists both controllers; the fault acts on opening alone.
TEST_F(Faults, OpenFaultGivesNoHandle) {
    ASSERT_EQ(discover("korven,taslin", "open"), 2);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    EXPECT_EQ(crlink_device_open(devices[1].usbdev), nullptr);
}

// After a failed command q, x and d must still hold their unset marks, which sets a failure apart
// from a command that stored zeros.
TEST_F(Faults, CamacFaultFailsCommandsAndStoresNothing) {
    ASSERT_NE(attach("korven", "camac"), nullptr);
    const Camac w = camac_write(udev, 1, 0, 16, 0xAAAAAA);
    const Camac r = camac_read(udev, 1, 0, 0);
    for (const Camac& c : {w, r}) {
        EXPECT_LT(c.result, 0);
        EXPECT_EQ(c.q, Camac::kUnset);
        EXPECT_EQ(c.x, Camac::kUnset);
    }
    EXPECT_EQ(r.d, Camac::kUnsetD);
    EXPECT_EQ(CAMAC_Z(udev), 0) << "dataway operations are not CAMAC commands";
}

TEST_F(Faults, FlashFaultProgramsNothing) {
    ASSERT_NE(attach("korven", "flash"), nullptr);
    unsigned char block[256] = {1, 2, 3};
    EXPECT_LT(crlink_flashblock_program(udev, block), 0);
    // The restart boots the firmware in flash, so an unchanged id afterwards shows that the
    // refused block did not get there.
    ASSERT_EQ(crlink_reset_toggle(udev), 0);
    long id = 0;
    ASSERT_EQ(CAMAC_register_read(udev, 0, &id), 0);
    EXPECT_EQ(id, 0x4B4F0101);
}

// One of the two register calls belongs to the other controller kind and fails in any case; the
// matching one fails through the fault, which wins over the fwid given beside it.
TEST_F(Faults, RegisterFaultFailsReadsAndStoresNothing) {
    for (const char* kind : {"korven", "taslin"}) {
        SCOPED_TRACE(kind);
        ASSERT_NE(attach(kind, "register,fwid=0x89abcdef"), nullptr);
        long value = 42;
        EXPECT_LT(CAMAC_register_read(udev, 0, &value), 0);
        EXPECT_LT(VME_register_read(udev, 0, &value), 0);
        EXPECT_EQ(value, 42);
        crlink_device_close(udev);
    }
}

// The value is read as a C integer: 0x marks hexadecimal and a leading 0 octal, so "010" forces 8.
// The accepted range ends at 4294967295, which is 0xFFFFFFFF.
TEST_F(Faults, FirmwareIdIsForcedEvenAfterProgramming) {
    const struct {
        const char* faults;
        long id;
    } cases[] = {{"fwid=0x89abcdef", 0x89abcdef},
                 {"fwid=0", 0},
                 {"fwid=4294967295", 0xFFFFFFFF},
                 {"fwid=010", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_NE(attach("taslin", c.faults), nullptr);
        unsigned char block[256] = {9};
        ASSERT_EQ(crlink_flashblock_program(udev, block), 0);
        ASSERT_EQ(crlink_reset_toggle(udev), 0);
        // Starting from -1 lets the "fwid=0" row tell a forced 0 from a value that was never
        // stored.
        long id = -1;
        ASSERT_EQ(VME_register_read(udev, 0, &id), 0);
        EXPECT_EQ(id, c.id);
        crlink_device_close(udev);
    }
}

// Each row puts a good camac key before one bad word. A bad value is quoted whole, so
// "bulk=8192/x" is reported as "8192/x" and not just "x", while an unknown key, or a key that
// takes no value, is reported by its name.
TEST_F(Faults, BadKeysAndValuesAreReportedAndTheRestApplies) {
    const struct {
        const char* faults;
        const char* named;
    } cases[] = {
        {"camac,slow", "\"slow\""},
        {"camac,fwid=0x1g", "\"0x1g\""},
        {"camac,fwid=0x100000000", "\"0x100000000\""},
        {"camac,fwid=-1", "\"-1\""},
        {"camac,fwid=-18446744073709551615", "\"-18446744073709551615\""}, // not 1
        {"camac,fwid=", "\"\""},
        {"camac,bulk=8192/x", "\"8192/x\""},
        {"camac,fifo=*", "\"*\""},
        {"camac,bulk=1*/2", "\"1*/2\""},
        {"camac,open=1", "\"open\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        testing::internal::CaptureStderr();
        ASSERT_NE(attach("korven", c.faults), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        // Exactly one newline means one message: the bad word is not reported twice and the good
        // key draws none.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_LT(camac_read(udev, 1, 0, 0).result, 0) << "camac still applies";
        long id = 0;
        EXPECT_EQ(CAMAC_register_read(udev, 0, &id), 0);
        EXPECT_EQ(id, 0x4B4F0101) << "a bad fwid forces nothing";
        crlink_device_close(udev);
    }
}

// The limit lies at 60 characters: 61 sevens are cut to 60 and gain "...", while 59 sevens and an
// x make exactly 60 and are quoted whole. With 60 sevens and an x, the x that makes the value bad
// is itself cut away.
TEST_F(Faults, AnEchoedWordIsCutToSixtyCharacters) {
    const std::string key(100, 'k');
    const std::string value(61, '7');
    const struct {
        std::string faults;
        std::string named;
    } cases[] = {
        {key, "\"" + key.substr(0, 60) + "...\""},
        {"fwid=" + value, "\"" + value.substr(0, 60) + "...\""},
        {"fwid=" + value.substr(0, 60) + "x", "\"" + value.substr(0, 60) + "...\""},
        {"fwid=" + value.substr(0, 59) + "x", "\"" + value.substr(0, 59) + "x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        testing::internal::CaptureStderr();
        ASSERT_NE(attach("korven", c.faults), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        crlink_device_close(udev);
    }
}

} // namespace
} // namespace crtest

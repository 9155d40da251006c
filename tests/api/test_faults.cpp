// SPDX-License-Identifier: MIT
// CRLINK_FAULTS: each key does what it says.
#include "emulator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace crtest {
namespace {

// Drives the library with CRLINK_FAULTS lists and checks both what fails and what stays untouched:
// results, output variables, error text and later calls. fail@K and unplug@K count library calls
// over the whole process, so at_calls turns offsets into absolute numbers just before the
// discovery they are meant for. A library call added between the two, or among the numbered calls
// of a test, shifts every later number. An unplug outlasts its test, so that test runs in a forked
// child.
constexpr unsigned char kGuard = 0xEE;

// Results of successive bulk (KORVEN) or FIFO (TASLIN) reads of `length`
// bytes into a guarded buffer; checks that nothing lands beyond `length`.
std::vector<int> reads(usb_dev_handle* udev, bool fifo, int count, int length) {
    std::vector<int> results;
    // The first length / 4 ints take the data and 64 more form the guarded tail: for 512 bytes
    // that is 128 + 64 ints, so 256 bytes past the end are watched.
    std::vector<int> buffer(static_cast<std::size_t>(length) / 4 + 64);
    for (int i = 0; i < count; ++i) {
        // Refilled before each read, so that data left by the previous one cannot pass for new
        // data.
        std::memset(buffer.data(), kGuard, buffer.size() * sizeof(int));
        const int r = fifo ? crlink_usbfifo_read(udev, buffer.data(), length, 30)
                           : crlink_bulk_read(udev, buffer.data(), length, 100);
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (int at = 0; at < static_cast<int>(buffer.size() * sizeof(int)); ++at) {
            // With r = 5, bytes 0 to 4 must be 0xA5 and the guard starts at byte 5. With r = 0 or
            // negative no index is below r, so the whole buffer must be untouched.
            const unsigned char want = at < r ? 0xA5 : kGuard; // forced data is 0xA5 bytes
            if (bytes[at] != want) {
                ADD_FAILURE() << "read " << i << " byte " << at << " is " << int{bytes[at]};
                // One wrong byte is enough to report; going on could add a failure for each byte
                // of the buffer. The result is still recorded.
                break;
            }
        }
        results.push_back(r);
    }
    return results;
}

// The size of results also sets how many reads are made. Entries beyond the forced numbers
// therefore show what follows a used-up list: 0 for bulk reads and -1 for FIFO reads. A trailing *
// repeats the last number instead.
struct ForcedCase {
    const char* faults;
    bool fifo;
    int length;
    std::vector<int> results;
};

using Faults = Emulator;

// Numbers may be hexadecimal (0x10 gives 16) and are cut to the requested length (600 gives 512),
// while negative ones come back as they are.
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
        // attach replaces udev in the next round, and TearDown would close only the last handle.
        crlink_device_close(udev);
    }
}

TEST_F(Faults, ForcedListsStartAgainAtEachDiscovery) {
    ASSERT_NE(attach("korven", "bulk=64/0"), nullptr);
    EXPECT_EQ(reads(udev, false, 2, 100), (std::vector<int>{64, 0}));
    // Calling the library directly leaves the environment as it was. The handle opened before this
    // discovery stays usable, and its reads start again at 64.
    ASSERT_EQ(crlink_devices_find(devices), 1);
    EXPECT_EQ(reads(udev, false, 2, 100), (std::vector<int>{64, 0}));
}

TEST_F(Faults, OpenFaultGivesNoHandle) {
    // The fault leaves discovery alone: both controllers are listed and only opening them fails.
    ASSERT_EQ(discover("korven,taslin", "open"), 2);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    EXPECT_EQ(crlink_device_open(devices[1].usbdev), nullptr);
}

TEST_F(Faults, CamacFaultFailsCommandsAndStoresNothing) {
    ASSERT_NE(attach("korven", "camac"), nullptr);
    const Camac w = camac_write(udev, 1, 0, 16, 0xAAAAAA);
    const Camac r = camac_read(udev, 1, 0, 0);
    for (const Camac& c : {w, r}) {
        EXPECT_LT(c.result, 0);
        EXPECT_EQ(c.q, Camac::kUnset);
        EXPECT_EQ(c.x, Camac::kUnset);
    }
    // Checked for the read alone: camac_write passes no D pointer to the library, so w.d keeps its
    // sentinel in any case.
    EXPECT_EQ(r.d, Camac::kUnsetD);
    EXPECT_EQ(CAMAC_Z(udev), 0) << "dataway operations are not CAMAC commands";
}

TEST_F(Faults, FlashFaultProgramsNothing) {
    ASSERT_NE(attach("korven", "flash"), nullptr);
    unsigned char block[256] = {1, 2, 3};
    EXPECT_LT(crlink_flashblock_program(udev, block), 0);
    // A reset boots what was programmed, so the unchanged ID after it shows that the refused block
    // was not kept.
    ASSERT_EQ(crlink_reset_toggle(udev), 0);
    long id = 0;
    ASSERT_EQ(CAMAC_register_read(udev, 0, &id), 0);
    EXPECT_EQ(id, 0x4B4F0101);
}

TEST_F(Faults, RegisterFaultFailsReadsAndStoresNothing) {
    for (const char* kind : {"korven", "taslin"}) {
        SCOPED_TRACE(kind);
        ASSERT_NE(attach(kind, "register,fwid=0x89abcdef"), nullptr);
        long value = 42;
        // One of these two calls fails on each kind anyway, because the controller lacks it; the
        // other one shows the fault. It also shows that register wins over the forced ID, which
        // would otherwise be returned.
        EXPECT_LT(CAMAC_register_read(udev, 0, &value), 0);
        EXPECT_LT(VME_register_read(udev, 0, &value), 0);
        EXPECT_EQ(value, 42);
        crlink_device_close(udev);
    }
}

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
        // Programming and a reset would normally replace the ID with one computed from the image,
        // so this shows that the forced value takes precedence over that as well.
        ASSERT_EQ(crlink_flashblock_program(udev, block), 0);
        ASSERT_EQ(crlink_reset_toggle(udev), 0);
        // Starts at -1 so that a forced ID of 0 can be told from a read that stored nothing.
        long id = -1;
        ASSERT_EQ(VME_register_read(udev, 0, &id), 0);
        EXPECT_EQ(id, c.id);
        crlink_device_close(udev);
    }
}

// The lists start with camac, so a failing CAMAC read proves that the good key survived its bad
// neighbour. 0x100000000 is one more than the largest ID. -18446744073709551615 would wrap to 1 in
// unsigned 64-bit arithmetic, so a range check after such a conversion would not catch it.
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
        {"camac,fail@0", "\"fail@0\""},
        {"camac,fail@-3", "\"fail@-3\""},
        {"camac,unplug@", "\"unplug@\""},
        {"camac,fail@x", "\"fail@x\""},
        {"camac,fail@3=1", "\"fail@3=1\""},
        // Control characters are written \xHH: the message stays one line
        // and rewrites nothing on a terminal.
        {"camac,sl\x1b[2Jow\nx", "\"sl\\x1b[2Jow\\x0ax\""},
        {"camac,fwid=\x01"
         "1\x7f",
         "\"\\x011\\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        testing::internal::CaptureStderr();
        ASSERT_NE(attach("korven", c.faults), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        // This also covers the case with a newline inside the key: echoed raw, it would make two
        // lines.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_LT(camac_read(udev, 1, 0, 0).result, 0) << "camac still applies";
        long id = 0;
        EXPECT_EQ(CAMAC_register_read(udev, 0, &id), 0);
        EXPECT_EQ(id, 0x4B4F0101) << "a bad fwid forces nothing";
        crlink_device_close(udev);
    }
}

TEST_F(Faults, AnEchoedWordIsCutToSixtyCharacters) {
    const std::string key(100, 'k');
    // 61 digits are far too large for an ID, so the value is reported as bad, and it is one
    // character over the limit. The last two cases sit on the boundary: 60 sevens and an x are
    // cut, 59 sevens and an x appear whole, without dots.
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

// An empty item asks for nothing; past the first five bad items, the rest
// are counted in one line, however long the variable.
TEST_F(Faults, EmptyItemsAreIgnoredAndManyBadOnesCounted) {
    std::string commas(std::size_t{128} << 10, ',');
    std::string xs;
    for (std::size_t i = 0; i < commas.size() / 2; ++i) {
        xs += "x,";
    }
    const std::string unknown = "crlink: CRLINK_FAULTS: unknown key \"x\"; ignored\n";
    const std::string five = unknown + unknown + unknown + unknown + unknown;
    const struct {
        const char* name;
        std::string faults;
        std::string said;
    } cases[] = {
        {"trailing_comma", "camac,", ""},
        {"empty_and_blank_items", ",camac,, \t,", ""},
        {"commas_in_plenty", "camac" + commas, ""},
        {"five_bad", "camac,x,x,x,x,x", five},
        {"six_bad", "camac,x,x,x,x,x,x",
         five + "crlink: CRLINK_FAULTS: 1 more bad item; ignored\n"},
        {"bad_items_in_plenty", "camac," + xs,
         five + "crlink: CRLINK_FAULTS: 65531 more bad items; ignored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        ASSERT_NE(attach("korven", c.faults), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_LT(camac_read(udev, 1, 0, 0).result, 0) << "camac applies";
        crlink_device_close(udev);
    }
}

// fail@K and unplug@K items for the calls `from_next` places after the next
// one (0: the next call itself).
std::string at_calls(const char* item, std::initializer_list<int> from_next) {
    std::string items;
    for (const int offset : from_next) {
        // If the next call is number 41, "fail" with {0, 2} gives "fail@41,fail@43". The comma
        // goes only between items, so the text can be appended to other keys.
        items += (items.empty() ? "" : ",") + std::string(item) + "@" +
                 std::to_string(next_call_number() + static_cast<std::uint64_t>(offset));
    }
    return items;
}

TEST_F(Faults, AFailedDiscoveryFillsNothingAndAFailedOpenGivesNoHandle) {
    static struct usb_device marker;
    // Recognisable contents in both fields show that the failed discovery writes neither of them.
    devices[0].usbdev = &marker;
    std::strcpy(devices[0].SerialString, "MARK");
    // Discovery is the next call, then a discovery and two opens.
    EXPECT_EQ(discover("korven", at_calls("fail", {0, 2})), -1);
    EXPECT_EQ(devices[0].usbdev, &marker);
    EXPECT_STREQ(devices[0].SerialString, "MARK");
    // This is offset 1 and succeeds. It must not go through a new fault list, because the open
    // after it is offset 2, which the current list makes fail; the second open is offset 3.
    ASSERT_EQ(crlink_devices_find(devices), 1);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    udev = crlink_device_open(devices[0].usbdev);
    EXPECT_NE(udev, nullptr) << "only the K-th call fails";
}

TEST_F(Faults, TheCountGoesOnAcrossDiscoveries) {
    // Computed once, so K stays fixed while the discoveries below move towards it. Calling
    // at_calls anew for each one would keep the failure two calls ahead.
    const std::string faults = at_calls("fail", {2});
    EXPECT_EQ(discover("korven", faults), 1);
    EXPECT_EQ(discover("korven", faults), 1);
    EXPECT_EQ(discover("korven", faults), -1) << "the third discovery is the K-th call";
    EXPECT_EQ(discover("korven", faults), 1);
}

using Block = std::array<unsigned char, 256>;

Block block_of(unsigned char fill) {
    Block block;
    block.fill(fill);
    return block;
}

// Programs `blocks` into `udev`'s KORVEN and resets it; the ID it then reports.
long id_after(usb_dev_handle* udev, std::vector<Block> blocks) {
    for (Block& block : blocks) {
        EXPECT_EQ(crlink_flashblock_program(udev, block.data()), 0);
    }
    // With no blocks this is a plain reset, which boots whatever the controller already holds.
    EXPECT_EQ(crlink_reset_toggle(udev), 0);
    long id = 0;
    EXPECT_EQ(CAMAC_register_read(udev, 0, &id), 0);
    return id;
}

// Each forced failure below stores nothing and leaves the controller as it
// was: the calls that follow it see no trace of it.
TEST_F(Faults, AForcedFailureStoresNothingAndChangesNoState) {
    Block a = block_of(0x11), b = block_of(0x22), c = block_of(0x33);
    ASSERT_NE(attach("korven"), nullptr);
    // Both reference IDs come from a controller without faults; the next attach gets a fresh one,
    // so nothing programmed here carries over.
    const long factory_id = id_after(udev, {});
    const long id_of_a_c = id_after(udev, {a, c});
    // Closing is a counted call too, so it has to come before at_calls reads the next number.
    crlink_device_close(udev);

    // From the next call: 0 discovery, 1 open, then the calls numbered below.
    ASSERT_NE(attach("korven", "bulk=64," + at_calls("fail", {2, 3, 4, 6, 8, 10})), nullptr);
    const Camac r = camac_read(udev, 1, 0, 0); // 2
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.d, Camac::kUnsetD);
    EXPECT_EQ(r.q, Camac::kUnset);
    EXPECT_EQ(r.x, Camac::kUnset);
    long id = 42;
    EXPECT_EQ(CAMAC_register_read(udev, 0, &id), -1); // 3
    EXPECT_EQ(id, 42);
    std::array<unsigned char, 128> bytes{};
    EXPECT_EQ(crlink_bulk_read(udev, bytes.data(), 128, 100), -1); // 4
    // The block is accepted but not booted. Register 0 keeps the factory ID until a reset
    // succeeds, which is what call 7 relies on.
    EXPECT_EQ(crlink_flashblock_program(udev, a.data()), 0);       // 5
    EXPECT_EQ(crlink_reset_toggle(udev), -1);                      // 6
    EXPECT_EQ(CAMAC_register_read(udev, 0, &id), 0);               // 7
    EXPECT_EQ(id, factory_id) << "the failed reset booted nothing";
    EXPECT_EQ(crlink_flashblock_program(udev, b.data()), -1); // 8
    EXPECT_EQ(crlink_flashblock_program(udev, c.data()), 0);  // 9
    EXPECT_EQ(crlink_device_close(udev), -1);                 // 10
    EXPECT_EQ(id_after(udev, {}), id_of_a_c)
        << "the handle stayed open, the failed reset restarted nothing and block b "
           "took no block: a and c are the image";
    // The list holds a single number: had call 4 used it up, this read would return 0.
    EXPECT_EQ(crlink_bulk_read(udev, bytes.data(), 128, 100), 64)
        << "the failed bulk read used up no forced result";
}

// Runs `checks` in a child process, whose unplugged controllers stay away
// from the other tests of this process; fails if any check failed there.
void in_child(const std::function<void()>& checks) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ASSERT that fails in here leaves only the lambda, so the child still reaches the exit
        // below and reports the failure.
        checks();
        // The failures are recorded in the child's own memory, so the exit status is what carries
        // them to the parent. Returning instead would let the child go on to run the remaining
        // tests, and _exit also skips the exit handlers inherited from the parent.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because a child killed by a signal has no exit status to look at; that
    // counts as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a check failed in the child";
}

TEST_F(Faults, AfterAnUnplugEveryControllerIsGone) {
    // The lambda works on the child's copy of the fixture and environment, so the parent's udev
    // stays null.
    in_child([this] {
        // Offset 0 is this discovery, 1 and 2 are the opens, and 3 is the first CAMAC_Z, which
        // takes both controllers away although it addresses only one.
        ASSERT_EQ(discover("korven,taslin", at_calls("unplug", {3})), 2);
        udev = crlink_device_open(devices[0].usbdev);
        usb_dev_handle* taslin = crlink_device_open(devices[1].usbdev);
        ASSERT_NE(udev, nullptr);
        ASSERT_NE(taslin, nullptr);
        EXPECT_EQ(CAMAC_Z(udev), -1) << "the unplug call fails";
        EXPECT_EQ(CAMAC_Z(udev), -1);
        long id = 42;
        EXPECT_EQ(VME_register_read(taslin, 0, &id), -1);
        EXPECT_EQ(id, 42);
        int fifo[128];
        EXPECT_EQ(crlink_usbfifo_read(taslin, fifo, 512, 30), -1);
        EXPECT_EQ(crlink_device_close(taslin), -1);
        // Saved before the entries are cleared, to try later whether a device known from before
        // the unplug can still be opened.
        const struct usb_device* old = devices[0].usbdev;
        std::memset(devices, 0, sizeof devices);
        EXPECT_EQ(crlink_devices_find(devices), 0) << "CRLINK_EMULATE still lists two";
        EXPECT_EQ(devices[0].usbdev, nullptr);
        // The unplug outlives the fault list that caused it: an empty list brings no controller
        // back.
        EXPECT_EQ(discover("korven", ""), 0);
        EXPECT_EQ(crlink_device_open(const_cast<struct usb_device*>(old)), nullptr);
    });
}

} // namespace
} // namespace crtest

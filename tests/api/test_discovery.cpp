// SPDX-License-Identifier: MIT
// Discovery, opening and the handle rules.
#include "emulator.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Exercises discovery, opening and the handle checks through the C API. Tests set a controller
// list through the fixture, compare the entries and the text on standard error, and try to open
// devices from current, earlier and unknown lists. One table of calls, with otherwise valid
// arguments, is run against bad handles and against controllers that lack the call, so a new
// function that takes a handle needs a row there. The function declared here comes from a C
// source, hence the C linkage.
extern "C" int header_compiles_as_c(void);

namespace crtest {
namespace {

TEST(Header, IsPlainC) {
    EXPECT_EQ(header_compiles_as_c(), 1);
}

using Discovery = Emulator;

TEST_F(Discovery, FillsOneEntryPerControllerInOrderAndLeavesTheRest) {
    // Any non-null address does as a marker: the test only compares it afterwards, to show that
    // discovery leaves the entry after the last controller alone.
    devices[3].usbdev = reinterpret_cast<struct usb_device*>(&devices);
    EXPECT_EQ(discover("korven:CC0042,taslin,korven:ABCDEFG"), 3);
    EXPECT_STREQ(devices[0].SerialString, "CC0042");
    // The list gives this taslin no serial, so discovery supplies one.
    EXPECT_STREQ(devices[1].SerialString, "VM0002");
    EXPECT_STREQ(devices[2].SerialString, "ABCDEFG");
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(devices[i].usbdev, nullptr);
    }
    EXPECT_NE(devices[0].usbdev, devices[1].usbdev);
    EXPECT_EQ(devices[3].usbdev, reinterpret_cast<struct usb_device*>(&devices));

    // The same list again hands out the same devices.
    crlink_device_type again[CRLINK_MAX_DEVICES]{};
    EXPECT_EQ(crlink_devices_find(again), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(again[i].usbdev, devices[i].usbdev);
    }
}

TEST_F(Discovery, AtMostOneHundredControllers) {
    std::string list = "korven";
    // Starting at 1 allows for the leading korven, so the list names 120 controllers, 20 more than
    // the limit.
    for (int i = 1; i < 120; ++i) {
        list += ",taslin";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(discover(list), CRLINK_MAX_DEVICES);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("100"), std::string::npos);
}

TEST_F(Discovery, BadListsAttachNothingAndSaySoOnStandardError) {
    const struct {
        const char* list;
        const char* named; // what the error line must mention
    } cases[] = {
        {"", nullptr},
        {"korven,vme",
         "crlink: CRLINK_EMULATE: unknown controller \"vme\" (expected korven or taslin); no "
         "controller attached\n"},
        {"KORVEN", "\"KORVEN\""},
        {"korven,,taslin", "\"\""},
        {"korven:TOOLONG1", "\"TOOLONG1\""},
        {"taslin:", "taslin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        devices[0] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(discover(c.list), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(devices[0].usbdev, nullptr);
        if (c.named) {
            EXPECT_NE(err.find(c.named), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Blanks around a kind are no part of it; a serial keeps its blanks.
TEST_F(Discovery, BlanksAroundAKindAreNoPartOfIt) {
    const struct {
        const char* list;
        std::vector<std::string> serials;
    } cases[] = {
        {"korven, taslin", {"CC0001", "VM0002"}},
        {" taslin :VM 7 ,\tkorven\t", {"VM 7 ", "CC0002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        testing::internal::CaptureStderr();
        EXPECT_EQ(discover(c.list), static_cast<int>(c.serials.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (std::size_t i = 0; i < c.serials.size(); ++i) {
            EXPECT_EQ(devices[i].SerialString, c.serials[i]);
        }
    }
}

TEST_F(Discovery, OpenTakesOnlyDevicesThatDiscoveryHandedOut) {
    ASSERT_EQ(discover("korven"), 1);
    // Has the right type and a real address, so only its origin can make the open fail.
    struct usb_device foreign {};
    EXPECT_EQ(crlink_device_open(&foreign), nullptr);
    EXPECT_EQ(crlink_device_open(nullptr), nullptr);

    // A device that a later discovery no longer lists cannot be opened.
    struct usb_device* old = devices[0].usbdev;
    ASSERT_EQ(discover("taslin"), 1);
    EXPECT_NE(devices[0].usbdev, old);
    EXPECT_EQ(crlink_device_open(old), nullptr);
}

// Every call that takes a handle, with valid arguments otherwise.
std::vector<std::pair<const char*, std::function<int(usb_dev_handle*)>>> handle_calls() {
    // These are static because the lambdas use them without a capture and run after this function
    // has returned. All rows share them, so their contents mean nothing between calls.
    static long d, value, stack[] = {1, 0x600};
    // 128 ints of four bytes hold the 512 bytes that both read calls ask for.
    static int q, x, ints[128];
    static unsigned char block[256];
    return {
        {"crlink_device_close", [](usb_dev_handle* h) { return crlink_device_close(h); }},
        {"CAMAC_Z", [](usb_dev_handle* h) { return CAMAC_Z(h); }},
        {"CAMAC_C", [](usb_dev_handle* h) { return CAMAC_C(h); }},
        {"CAMAC_I", [](usb_dev_handle* h) { return CAMAC_I(h, 1); }},
        {"CAMAC_read", [](usb_dev_handle* h) { return int{CAMAC_read(h, 1, 0, 0, &d, &q, &x)}; }},
        {"CAMAC_write", [](usb_dev_handle* h) { return CAMAC_write(h, 1, 0, 16, 5, &q, &x); }},
        {"crlink_stack_write", [](usb_dev_handle* h) { return crlink_stack_write(h, 2, stack); }},
        {"crlink_register_write", [](usb_dev_handle* h) { return crlink_register_write(h, 2, 1); }},
        {"crlink_bulk_read", [](usb_dev_handle* h) { return crlink_bulk_read(h, ints, 512, 10); }},
        {"crlink_usbfifo_read",
         [](usb_dev_handle* h) { return crlink_usbfifo_read(h, ints, 512, 10); }},
        {"crlink_reset_toggle", [](usb_dev_handle* h) { return crlink_reset_toggle(h); }},
        {"crlink_flashblock_program",
         [](usb_dev_handle* h) { return crlink_flashblock_program(h, block); }},
        {"CAMAC_register_read",
         [](usb_dev_handle* h) { return CAMAC_register_read(h, 0, &value); }},
        {"VME_register_read", [](usb_dev_handle* h) { return VME_register_read(h, 0, &value); }},
    };
}

TEST_F(Discovery, NullClosedAndForeignHandlesFailEveryCall) {
    usb_dev_handle* closed = attach("korven");
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(crlink_device_close(closed), 0);
    // TearDown closes udev once more; with null it does not hand over the handle that was closed
    // here.
    udev = nullptr;
    // The foreign handle points at real, zeroed memory that the library never handed out, which
    // sets it apart from both the null and the closed case.
    long foreign_memory[16] = {};
    usb_dev_handle* foreign = reinterpret_cast<usb_dev_handle*>(foreign_memory);
    for (usb_dev_handle* handle : {static_cast<usb_dev_handle*>(nullptr), closed, foreign}) {
        for (const auto& [name, call] : handle_calls()) {
            SCOPED_TRACE(name);
            EXPECT_LT(call(handle), 0);
        }
    }
}

TEST_F(Discovery, EachKindRefusesWhatItLacks) {
    const std::vector<std::string> korven_only = {"CAMAC_Z",          "CAMAC_C",
                                                  "CAMAC_I",          "CAMAC_read",
                                                  "CAMAC_write",      "crlink_stack_write",
                                                  "crlink_bulk_read", "CAMAC_register_read"};
    const std::vector<std::string> taslin_only = {"crlink_usbfifo_read", "VME_register_read"};
    for (const char* kind : {"korven", "taslin"}) {
        ASSERT_NE(attach(kind), nullptr);
        const auto& lacking = std::string(kind) == "korven" ? taslin_only : korven_only;
        for (const auto& [name, call] : handle_calls()) {
            // Names must match the table's strings exactly, or the call is not tried. Calls
            // outside the list are skipped, and that includes crlink_device_close, which would
            // otherwise end the handle before the remaining calls ran.
            if (std::find(lacking.begin(), lacking.end(), name) != lacking.end()) {
                SCOPED_TRACE(std::string(kind) + " " + name);
                EXPECT_LT(call(udev), 0);
            }
        }
        // The next round overwrites udev, so this handle has to be closed before that.
        crlink_device_close(udev);
    }
}

} // namespace
} // namespace crtest

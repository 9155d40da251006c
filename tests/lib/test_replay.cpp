// SPDX-License-Identifier: MIT
// CRLINK_REPLAY through the C API: recorded answers are stored for the
// caller; the first call off the recording is named, and every call after it
// fails.
#include "emulator.h"

#include <file_helpers.h>

#include <cstring>
#include <string>

namespace crtest {
namespace {

// The tests write recordings to a temporary file, and replay() points CRLINK_REPLAY at it and runs
// discovery, which takes the variable up and is answered from the first line. After that the calls
// have to come in the recorded order with the recorded inputs, as each one is matched against the
// next line. The variable belongs to the whole process, so teardown removes it and runs discovery
// once more before the base class cleans up; otherwise a later test could still be replaying.
class Replay : public Emulator {
  protected:
    void TearDown() override {
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices); // leaves the replay
        Emulator::TearDown();
    }
    // Replays `recording`: discovery takes its first line.
    int replay(const std::string& recording) {
        write_file(path, recording);
        // Emulation is switched off first, so that the recording is the only source of answers
        // asked for.
        unsetenv("CRLINK_EMULATE");
        setenv("CRLINK_REPLAY", path.c_str(), 1);
        return crlink_devices_find(devices);
    }
    // Must stay above path: members are initialised in the order of their declaration, and path is
    // built from dir.
    TempDir dir;
    std::filesystem::path path = dir.path() / "recording.trace";
};

TEST_F(Replay, RecordedResponsesAreStored) {
    ASSERT_EQ(replay("crlink_devices_find -> 2 SERIALS=CC0042,VM7\n"
                     "crlink_device_open 1 -> 1\n"
                     "CAMAC_read 3 0 2 -> 0 D=-77 Q=0 X=1\n"
                     "CAMAC_read 3 0 9 -> 0 Q=1 X=0\n"
                     "CAMAC_write 25 1 16 5 -> 3 Q=1 X=1\n"
                     "VME_register_read 0 -> 0 VALUE=4660\n"
                     "crlink_usbfifo_read 8 30 -> 3 DATA=00ff7f\n"
                     "crlink_bulk_read 8 100 -> -1\n"
                     "crlink_device_close -> 0\n"),
              2);
    EXPECT_STREQ(devices[0].SerialString, "CC0042");
    EXPECT_STREQ(devices[1].SerialString, "VM7");
    ASSERT_NE(devices[1].usbdev, nullptr);
    // The recording names the opened controller by its index in the device table, so
    // "crlink_device_open 1" is matched only by opening the second entry.
    usb_dev_handle* h = crlink_device_open(devices[1].usbdev);
    ASSERT_NE(h, nullptr);
    const Camac read = camac_read(h, 3, 0, 2);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.d, -77);
    EXPECT_EQ(read.q, 0);
    EXPECT_EQ(read.x, 1);
    const Camac control = camac_read(h, 3, 0, 9);
    EXPECT_EQ(control.d, Camac::kUnsetD) << "no D was recorded";
    EXPECT_EQ(control.q, 1);
    EXPECT_EQ(camac_write(h, 25, 1, 16, 5).result, 3);
    long value = 0;
    EXPECT_EQ(VME_register_read(h, 0, &value), 0);
    EXPECT_EQ(value, 4660);
    unsigned char bytes[8];
    // The call may fill 8 bytes but the recording holds three, 00 ff 7f; the other five must keep
    // this fill.
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(crlink_usbfifo_read(h, reinterpret_cast<int*>(bytes), 8, 30), 3);
    const unsigned char expected[8] = {0x00, 0xff, 0x7f, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    EXPECT_EQ(crlink_bulk_read(h, bytes, 8, 100), -1);
    EXPECT_EQ(crlink_device_close(h), 0);
}

TEST_F(Replay, TheFirstCallOffTheRecordingIsNamedAndEveryLaterCallFails) {
    const struct {
        const char* name;
        const char* third_line; // after discovery and open
        const char* named;      // what the stderr line says was recorded
    } cases[] = {
        {"other_inputs", "CAMAC_write 1 0 16 7 -> 0 Q=1 X=1", "CAMAC_write 1 0 16 7 -> 0 Q=1 X=1"},
        {"other_function", "CAMAC_Z -> 0", "CAMAC_Z -> 0"},
        {"missing_response", "CAMAC_write 1 0 16 6 -> 0 Q=1", "CAMAC_write 1 0 16 6 -> 0 Q=1"},
        {"not_a_trace_line", "CAMAC_write 1 0 16 6", "CAMAC_write 1 0 16 6"},
        // A forced failure is marked on failed lines only, and only as FORCED=1.
        {"forced_success", "CAMAC_write 1 0 16 6 -> 0 Q=1 X=1 FORCED=1",
         "CAMAC_write 1 0 16 6 -> 0 Q=1 X=1 FORCED=1"},
        {"forced_zero", "CAMAC_write 1 0 16 6 -> -1 FORCED=0",
         "CAMAC_write 1 0 16 6 -> -1 FORCED=0"},
        {"past_the_end", nullptr, "end of recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recording =
            "crlink_devices_find -> 1 SERIALS=CC0001\ncrlink_device_open 0 -> 1\n";
        // The added CAMAC_Z line would fit the CAMAC_Z call made after the mismatch, so that
        // call's -1 shows that a replay does not pick up again once it has gone off.
        if (c.third_line) {
            recording += std::string(c.third_line) + "\nCAMAC_Z -> 0\n";
        }
        ASSERT_EQ(replay(recording), 1);
        usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
        ASSERT_NE(h, nullptr);
        testing::internal::CaptureStderr();
        const Camac w = camac_write(h, 1, 0, 16, 6);
        EXPECT_EQ(CAMAC_Z(h), -1);
        EXPECT_EQ(crlink_devices_find(devices), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.q, Camac::kUnset);
        // Comparing the whole text, not searching in it, also proves that the two later failing
        // calls print nothing.
        EXPECT_EQ(err, std::string("crlink: replay: line 3: recorded ") + c.named +
                           ", called CAMAC_write 1 0 16 6\n");
        // Leaves the failed replay before the next row starts its own; with the variable still
        // set, the discovery above returned -1.
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices);
    }
}

// The same open and the same register read are recorded twice, first as a forced failure and then
// as a success. The second attempt must therefore get the next line's answer, not the one already
// given for an equal call.
TEST_F(Replay, RecordedForcedFailuresMatchAndAreTracedAgain) {
    const std::string recording = "crlink_devices_find -> 1 SERIALS=VM0001\n"
                                  "crlink_device_open 0 -> 0 FORCED=1\n"
                                  "crlink_device_open 0 -> 1\n"
                                  "VME_register_read 0 -> -1 FORCED=1\n"
                                  "VME_register_read 0 -> 0 VALUE=7\n"
                                  "crlink_device_close -> -1 FORCED=1\n";
    const auto retraced = dir.path() / "retraced.trace";
    // Has to come before replay(), because the trace path is taken up at discovery and the
    // discovery line itself is part of the comparison.
    setenv("CRLINK_TRACE", retraced.c_str(), 1);
    ASSERT_EQ(replay(recording), 1);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(h, nullptr);
    // A failed read stores nothing, so 42 must survive the first call and give way to 7 in the
    // second.
    long value = 42;
    EXPECT_EQ(VME_register_read(h, 0, &value), -1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(VME_register_read(h, 0, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(crlink_device_close(h), -1);
    unsetenv("CRLINK_TRACE");
    // The files are compared as a whole, so the order of the lines and the FORCED=1 marks have to
    // come back too.
    EXPECT_EQ(read_file(retraced), recording);
}

} // namespace
} // namespace crtest

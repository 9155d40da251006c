// SPDX-License-Identifier: MIT
// CRLINK_REPLAY through the C API: recorded answers are stored for the
// caller; the first call off the recording is named, and every call after it
// fails.
#include "replay_fixture.h"

#include <child_process.h>
#include <crlink_limits.h>
#include <file_helpers.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace crtest {
namespace {

TEST_F(Replay, RecordedResponsesAreStored) {
    ASSERT_EQ(replay("crlink_devices_find -> 2 SERIALS=CC0042,VM7\n"
                     "crlink_device_open 1 -> 1\n"
                     "CAMAC_read 3 0 2 -> 0 D=-77 Q=0 X=1\n"
                     "CAMAC_read 3 0 2 -> 0 D=-78 Q=1 X=1\n"
                     "CAMAC_read 3 0 9 -> 0 Q=1 X=0\n"
                     "CAMAC_write 25 1 16 5 -> 3 Q=1 X=1\n"
                     "VME_register_read 0 -> 0 VALUE=4660\n"
                     "crlink_usbfifo_read 8 30 -> 3 DATA=00ff7f\n"
                     "crlink_bulk_read 8 100 -> -1\n"
                     "crlink_bulk_read -4 100 -> 0\n"
                     "crlink_device_close -> 0\n"),
              2);
    EXPECT_STREQ(devices[0].SerialString, "CC0042");
    EXPECT_STREQ(devices[1].SerialString, "VM7");
    ASSERT_NE(devices[1].usbdev, nullptr);
    usb_dev_handle* h = crlink_device_open(devices[1].usbdev);
    ASSERT_NE(h, nullptr);
    const Camac read = camac_read(h, 3, 0, 2);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.d, -77);
    EXPECT_EQ(read.q, 0);
    EXPECT_EQ(read.x, 1);
    int q = Camac::kUnset;
    int x = Camac::kUnset;
    EXPECT_EQ(CAMAC_read(h, 3, 0, 2, nullptr, &q, &x), 0) << "a null D takes no data word";
    EXPECT_EQ(q, 1);
    EXPECT_EQ(x, 1);
    const Camac control = camac_read(h, 3, 0, 9);
    EXPECT_EQ(control.d, Camac::kUnsetD) << "no D was recorded";
    EXPECT_EQ(control.q, 1);
    EXPECT_EQ(camac_write(h, 25, 1, 16, 5).result, 3);
    long value = 0;
    EXPECT_EQ(VME_register_read(h, 0, &value), 0);
    EXPECT_EQ(value, 4660);
    unsigned char bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(crlink_usbfifo_read(h, reinterpret_cast<int*>(bytes), 8, 30), 3);
    const unsigned char expected[8] = {0x00, 0xff, 0x7f, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    EXPECT_EQ(crlink_bulk_read(h, bytes, 8, 100), -1);
    EXPECT_EQ(crlink_bulk_read(h, bytes, -4, 100), 0) << "a negative length reads nothing";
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
        {"past_the_end", nullptr, "end of recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recording =
            "crlink_devices_find -> 1 SERIALS=CC0001\ncrlink_device_open 0 -> 1\n";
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
        EXPECT_EQ(err, std::string("crlink: replay: line 3: recorded ") + c.named +
                           ", called CAMAC_write 1 0 16 6\n");
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices);
    }
}

TEST_F(Replay, RecordedForcedFailuresMatchAndAreTracedAgain) {
    const std::string recording = "crlink_devices_find -> 1 SERIALS=VM0001\n"
                                  "crlink_device_open 0 -> 0 FORCED=1\n"
                                  "crlink_device_open 0 -> 1\n"
                                  "VME_register_read 0 -> -1 FORCED=1\n"
                                  "VME_register_read 0 -> 0 VALUE=7\n"
                                  "crlink_device_close -> -1 FORCED=1\n";
    const auto retraced = dir.path() / "retraced.trace";
    setenv("CRLINK_TRACE", retraced.c_str(), 1);
    ASSERT_EQ(replay(recording), 1);
    EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
    usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(h, nullptr);
    long value = 42;
    EXPECT_EQ(VME_register_read(h, 0, &value), -1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(VME_register_read(h, 0, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(crlink_device_close(h), -1);
    unsetenv("CRLINK_TRACE");
    const std::string retraced_text = read_file(retraced);
    EXPECT_EQ(retraced_text.substr(retraced_text.find('\n') + 1), recording)
        << "only the header may differ";
}

// Calls at the limits of what a line holds (the longest stack, the data
// words at either end of a long), traced on the emulation and then replayed:
// the recording is accepted and each call answers as it did.
TEST_F(Replay, CallsAtTheLimitsOfALineReplayAsTheyWereTraced) {
    std::vector<long> longest_stack(crlink::kMaxStackWords + 1, 3 * 512);
    longest_stack[0] = crlink::kMaxStackWords;
    const std::function<int(usb_dev_handle*)> calls[] = {
        [&](usb_dev_handle* h) { return crlink_stack_write(h, 2, longest_stack.data()); },
        [](usb_dev_handle* h) { return camac_write(h, 1, 0, 16, LONG_MAX).result; },
        [](usb_dev_handle* h) { return camac_write(h, 1, 0, 16, LONG_MIN).result; },
        [](usb_dev_handle* h) { return camac_write(h, 1, 0, 16, 1000000000000000000).result; },
    };
    setenv("CRLINK_TRACE", path.c_str(), 1);
    ASSERT_NE(attach("korven"), nullptr);
    std::vector<int> traced;
    for (const auto& call : calls) {
        traced.push_back(call(udev));
    }
    unsetenv("CRLINK_TRACE");
    const std::string recording = read_file(path);
    testing::internal::CaptureStderr();
    unsetenv("CRLINK_EMULATE");
    setenv("CRLINK_REPLAY", path.c_str(), 1);
    ASSERT_EQ(crlink_devices_find(devices), 1)
        << testing::internal::GetCapturedStderr() << recording;
    usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
    std::vector<int> replayed;
    for (const auto& call : calls) {
        replayed.push_back(call(h));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(replayed, traced);
}

// A recording cut in place while it is replayed, by a writer that ignores
// the replay's lock: the line that lost its line feed is not answered.
// Comments (256 KiB of short lines) keep the cut line beyond what the reader
// has read ahead.
TEST_F(Replay, ALineCutDuringTheReplayIsNotAnswered) {
    constexpr int kComments = 4096;
    std::string start = "crlink_devices_find -> 1 SERIALS=VM0001\ncrlink_device_open 0 -> 1\n";
    for (int i = 0; i < kComments; ++i) {
        start += "# " + std::string(61, 'c') + "\n";
    }
    const std::string line = "VME_register_read 0 -> 0 VALUE=1193046";
    const struct {
        const char* name;
        std::size_t kept; // of `line`
    } cases[] = {
        {"in_a_number", line.size() - 4},
        {"its_line_feed", line.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(replay(start + line + "\n"), 1);
        usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(start.size() + c.kept)), 0);
        testing::internal::CaptureStderr();
        long value = 42;
        EXPECT_EQ(VME_register_read(h, 0, &value), -1);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "crlink: replay: line " + std::to_string(kComments + 3) + ": recorded " +
                      line.substr(0, c.kept) +
                      " (no line feed: the recording was cut or changed during the replay), "
                      "called VME_register_read 0\n");
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices);
    }
}

// The calls that the good recordings below answer: discovery, the open, a
// CAMAC read and a bulk read of two bytes.
void expect_recorded_answers(crlink_device_type* devices) {
    usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(h, nullptr);
    const Camac read = camac_read(h, 1, 0, 0);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.d, 5);
    EXPECT_EQ(read.q, 1);
    EXPECT_EQ(read.x, 0);
    unsigned char bytes[8] = {};
    EXPECT_EQ(crlink_bulk_read(h, bytes, 8, 100), 2);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
}

TEST_F(Replay, AHeaderCommentsAndCrlfLineEndsChangeNoAnswer) {
    const std::string calls[] = {"crlink_devices_find -> 1 SERIALS=CC0001",
                                 "crlink_device_open 0 -> 1", "CAMAC_read 1 0 0 -> 0 D=5 Q=1 X=0",
                                 "crlink_bulk_read 8 100 -> 2 DATA=0102"};
    const struct {
        const char* name;
        const char* header;
        const char* comment; // after the first call
        const char* line_end;
    } forms[] = {
        {"headerless", "", "", "\n"},
        {"header", "# crlink trace 1 korven_demo 1.0.0 the emulation\n", "", "\n"},
        {"comment", "# crlink trace 1 korven_demo 1.0.0 the emulation\n", "# by hand\n", "\n"},
        {"comment_with_a_tab", "", "#\tby hand\x1b\n", "\n"},
        {"crlf", "# crlink trace 1 korven_demo 1.0.0 the emulation\r\n", "", "\r\n"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::string recording = form.header;
        for (const std::string& call : calls) {
            recording += call + form.line_end;
            if (&call == &calls[0]) {
                recording += form.comment;
            }
        }
        testing::internal::CaptureStderr();
        ASSERT_EQ(replay(recording), 1);
        EXPECT_STREQ(devices[0].SerialString, "CC0001");
        expect_recorded_answers(devices);
        unsetenv("CRLINK_REPLAY");
        setenv("CRLINK_EMULATE", "", 1); // ends the replay, nothing attached
        crlink_devices_find(devices);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "every recorded call was made";
    }
}

// A recorded discovery fills at most the build's table (100 entries here),
// and says so when the recording holds more; a recording of exactly a
// table's worth replays as it is.
TEST_F(Replay, ADiscoveryFillsAtMostTheBuildsTable) {
    const struct {
        int recorded;
        const char* said;
    } cases[] = {
        {99, ""},
        {100, ""},
        {101, "crlink: replay: the recording lists 101 controllers, more than the 100 entries of "
              "this build's device table; only the first 100 are listed\n"},
        {1024, "crlink: replay: the recording lists 1024 controllers, more than the 100 entries "
               "of this build's device table; only the first 100 are listed\n"},
    };
    static_assert(CRLINK_MAX_DEVICES == 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::string recording = "crlink_devices_find -> " + std::to_string(c.recorded) +
                                      " SERIALS=" + serials(c.recorded) + "\ncrlink_device_open " +
                                      std::to_string(std::min(c.recorded, 100) - 1) + " -> 1\n";
        testing::internal::CaptureStderr();
        EXPECT_EQ(replay(recording), std::min(c.recorded, 100));
        const int last = std::min(c.recorded, 100) - 1;
        EXPECT_EQ(devices[last].SerialString, "S" + std::to_string(last));
        usb_dev_handle* h = crlink_device_open(devices[last].usbdev);
        EXPECT_NE(h, nullptr);
        unsetenv("CRLINK_REPLAY");
        setenv("CRLINK_EMULATE", "", 1);
        crlink_devices_find(devices);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

// The usb_devices of a discovery are those of a bus's list in libusb, in
// table order: numbered from 1 ("001"), each linked to its neighbours.  A
// replay hands out devices of its own, numbered and linked as the emulation's.
TEST_F(Replay, DiscoveredDevicesAreNumberedAndLinkedAsTheEmulationsAre) {
    const auto expect_listed = [this](int count) {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const struct usb_device* usb = devices[i].usbdev;
            ASSERT_NE(usb, nullptr);
            char filename[16];
            std::snprintf(filename, sizeof filename, "%03d", i + 1);
            EXPECT_STREQ(usb->filename, filename);
            EXPECT_EQ(usb->devnum, i + 1);
            EXPECT_EQ(usb->prev, i > 0 ? devices[i - 1].usbdev : nullptr);
            EXPECT_EQ(usb->next, i + 1 < count ? devices[i + 1].usbdev : nullptr);
        }
    };
    ASSERT_EQ(discover("korven,taslin,korven"), 3);
    expect_listed(3);
    const std::vector<struct usb_device*> emulated = {devices[0].usbdev, devices[1].usbdev,
                                                      devices[2].usbdev};
    // A shorter list relinks its last device.
    ASSERT_EQ(discover("korven,taslin"), 2);
    expect_listed(2);

    ASSERT_EQ(replay("crlink_devices_find -> 3 SERIALS=" + serials(3) + "\n"), 3);
    expect_listed(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::count(emulated.begin(), emulated.end(), devices[i].usbdev), 0);
    }
}

// Without a table, discovery fails whatever the recording says it found: a
// recorded count is not its answer.
TEST_F(Replay, ADiscoveryWithoutATableIsAnsweredOnlyByARecordedFailure) {
    const struct {
        const char* line;
        const char* said;
    } cases[] = {
        {"crlink_devices_find -> 0",
         "crlink: replay: line 1: recorded crlink_devices_find -> 0, called crlink_devices_find\n"},
        {"crlink_devices_find -> 1 SERIALS=CC0001",
         "crlink: replay: line 1: recorded crlink_devices_find -> 1 SERIALS=CC0001, called "
         "crlink_devices_find\n"},
        {"crlink_devices_find -> -1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_file(path, std::string(c.line) + "\n");
        unsetenv("CRLINK_EMULATE");
        setenv("CRLINK_REPLAY", path.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(crlink_devices_find(nullptr), -1);
        unsetenv("CRLINK_REPLAY");
        setenv("CRLINK_EMULATE", "", 1);
        crlink_devices_find(devices);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

// Each handle keeps the backend that opened it: an emulated one is answered
// by the emulation while a replay answers the others; a handle of a replay
// that has ended fails its calls (said once a handle) and its close returns 0.
TEST_F(Replay, EachHandleKeepsTheBackendThatOpenedIt) {
    usb_dev_handle* emulated = attach("korven");
    ASSERT_NE(emulated, nullptr);
    camac_write(emulated, 1, 0, 16, 0x4242);
    ASSERT_EQ(replay("crlink_devices_find -> 1 SERIALS=CC0001\n"
                     "crlink_device_open 0 -> 1\n"
                     "CAMAC_read 1 0 0 -> 0 D=5 Q=1 X=1\n"),
              1);
    usb_dev_handle* replayed = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(replayed, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(camac_read(emulated, 1, 0, 0).d, 0x4242) << "answered by the recording";
    EXPECT_EQ(camac_read(replayed, 1, 0, 0).d, 5);
    unsetenv("CRLINK_REPLAY");
    ASSERT_EQ(discover("korven"), 1);
    const Camac after_the_end = camac_read(replayed, 1, 0, 0);
    EXPECT_EQ(after_the_end.result, -1);
    EXPECT_EQ(after_the_end.d, Camac::kUnsetD);
    EXPECT_EQ(CAMAC_Z(replayed), -1);
    EXPECT_EQ(crlink_device_close(replayed), 0);
    EXPECT_EQ(camac_read(emulated, 1, 0, 0).d, 0x4242);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "crlink: replay: a call on a controller opened by a replay that has ended fails; "
              "open it again\n");
}

// A recorded run that ended with its controllers open: their closes after
// the last line are answered 0 without a recorded line (said once a replay)
// and traced; a close of a handle closed already is a call past the end.
TEST_F(Replay, ClosesAfterTheLastLineOfARunThatEndedOpenSucceed) {
    const std::string recording = "crlink_devices_find -> 1 SERIALS=CC0001\n"
                                  "crlink_device_open 0 -> 1\n"
                                  "crlink_device_open 0 -> 1\n";
    const auto retraced = dir.path() / "retraced.trace";
    setenv("CRLINK_TRACE", retraced.c_str(), 1);
    ASSERT_EQ(replay(recording), 1);
    usb_dev_handle* first = crlink_device_open(devices[0].usbdev);
    usb_dev_handle* second = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(second, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(crlink_device_close(first), 0);
    EXPECT_EQ(crlink_device_close(second), 0);
    EXPECT_EQ(crlink_device_close(second), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "crlink: replay: the recorded run ended with its controller open; the close after "
              "the recording's last line is answered 0 and goes nowhere\n"
              "crlink: replay: line 4: recorded end of recording, called crlink_device_close\n");
    unsetenv("CRLINK_TRACE");
    const std::string text = read_file(retraced);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              recording + "crlink_device_close -> 0\ncrlink_device_close -> 0\n"
                          "crlink_device_close -> -1\n");
}

// A process started with CRLINK_REPLAY set: the calls before its first
// discovery fail silently (the recording is read only by a discovery), and
// the discovery then answers from the recording's first line.  The layer
// reads the environment when it is loaded, so the child must be a new
// process started with the variable set: GoogleTest's "threadsafe" death
// test style runs this binary again (the default style forks, and the
// forked child would inherit a layer already set up without it).
int calls_before_the_first_discovery() {
    if (CAMAC_Z(nullptr) != -1) {
        return 2;
    }
    if (crlink_device_open(nullptr) != nullptr) {
        return 3;
    }
    long value = 7;
    if (CAMAC_register_read(nullptr, 0, &value) != -1 || value != 7) {
        return 4;
    }
    crlink_device_type devices[CRLINK_MAX_DEVICES]{};
    if (crlink_devices_find(devices) != 1 || std::string(devices[0].SerialString) != "CC0001") {
        return 5;
    }
    return 0;
}

TEST(ReplayBeforeDiscovery, CallsFailSilently) {
    TempDir dir;
    const auto recording = dir.path() / "recording.trace";
    write_file(recording, "crlink_devices_find -> 1 SERIALS=CC0001\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CRLINK_REPLAY", recording.c_str(), 1);
    // Exit status 0: every check held; standard error empty: no call spoke.
    EXPECT_EXIT(std::_Exit(calls_before_the_first_discovery()), testing::ExitedWithCode(0), "^$");
    unsetenv("CRLINK_REPLAY");
}

// The peak resident memory of this process in KiB.
long peak_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(Replay, InputThatIsNoTraceIsRefusedAtOnceInBoundedMemory) {
    const std::string start = "crlink_devices_find -> 1 SERIALS=CC0001\n";
    const struct {
        const char* name;
        std::string first;  // written as it is
        off_t size;         // then the file is made this long, a hole of NULs
        std::size_t filled; // or, when not 0, filled with this many bytes of 'A'
        std::string problem;
    } cases[] = {
        {"sparse_file", start, off_t{2} << 30, 0, "line 2: control character \\x00 in the line"},
        {"one_endless_line", start, 0, std::size_t{64} << 20,
         "line 2: the line is longer than 1048576 bytes, the most a trace line holds besides its "
         "DATA"},
        {"endless_data", start + "crlink_bulk_read 8 100 -> 8 DATA=", 0, std::size_t{64} << 20,
         "line 2: the line is longer than 1048576 bytes besides the 8 bytes of DATA that its "
         "result says"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.first);
        if (c.size > 0) {
            ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        } else {
            std::ofstream out(path, std::ios::app | std::ios::binary);
            const std::string chunk(1 << 20, 'A');
            for (std::size_t n = 0; n < c.filled; n += chunk.size()) {
                out << chunk;
            }
        }
        const long before = peak_kib();
        const auto began = std::chrono::steady_clock::now();
        unsetenv("CRLINK_EMULATE");
        setenv("CRLINK_REPLAY", path.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(crlink_devices_find(devices), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "crlink: replay: " + c.problem +
                      "; the recording is refused, no controller attached\n");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(seconds, 5.0) << "refused at the first bad byte, not at the end of the file";
        EXPECT_LT(peak_kib() - before, 16 * 1024) << "at most one line is held";
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices);
    }
}

// A read whose DATA makes its line longer than any other line may be: the
// reader takes the bytes that its result says, and the replay answers them.
TEST_F(Replay, AReadLongerThanTheLongestHeadIsAnswered) {
    // 5000000 hex digits: more than a head of 1048576 bytes and as many
    // more as the bytes they stand for.
    constexpr int kLength = 2500000;
    std::vector<unsigned char> recorded(kLength);
    std::string hex;
    for (int i = 0; i < kLength; ++i) {
        recorded[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + i / 256);
        const char digits[] = "0123456789abcdef";
        hex += digits[recorded[static_cast<std::size_t>(i)] >> 4];
        hex += digits[recorded[static_cast<std::size_t>(i)] & 15];
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(replay("crlink_devices_find -> 1 SERIALS=CC0001\ncrlink_device_open 0 -> 1\n"
                     "crlink_bulk_read " +
                     std::to_string(kLength) + " 100 -> " + std::to_string(kLength) +
                     " DATA=" + hex + "\n"),
              1);
    usb_dev_handle* h = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> bytes(kLength);
    EXPECT_EQ(crlink_bulk_read(h, bytes.data(), kLength, 100), kLength);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bytes, recorded);
}

TEST_F(Replay, AFolderIsReportedWithTheReason) {
    setenv("CRLINK_REPLAY", dir.path().c_str(), 1);
    unsetenv("CRLINK_EMULATE");
    testing::internal::CaptureStderr();
    EXPECT_EQ(crlink_devices_find(devices), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "crlink: CRLINK_REPLAY: cannot read \"" + dir.path().string() +
                  "\": Is a directory; no controller attached\n");
}

} // namespace
} // namespace crtest

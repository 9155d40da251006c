// SPDX-License-Identifier: MIT
// Serials in the trace: whatever bytes a controller's serial holds, the
// writer's SERIALS field reads back as the same serials.
#include <call_trace.h>
#include <file_helpers.h>
#include <libcrlink.h>
#include <replay.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Serials, AnySerialSurvivesTheRoundTrip) {
    const std::vector<std::vector<std::string>> tables = {
        {"A B", "a,b", "x=y", "back\\", std::string("\x01\x7f\xff\t", 4), "", "#1", " "},
        {""},
        {"", ""},
        {"CC0001"},
    };
    for (const auto& serials : tables) {
        SCOPED_TRACE(serials.size());
        std::vector<crlink::trace::DeviceEntry> devices;
        devices.reserve(serials.size());
        for (const std::string& serial : serials) {
            devices.push_back({nullptr, serial});
        }
        crtest::TempDir dir;
        const auto path = dir.path() / "serials.trace";
        {
            crlink::trace::CallTrace trace;
            trace.use_path(path.string());
            trace.devices_find(devices, static_cast<int>(serials.size()), false);
        }
        const std::string text = crtest::read_file(path);
        const std::string line = text.substr(text.find('\n') + 1);
        EXPECT_EQ(line.find(' ', line.find("SERIALS=")), std::string::npos)
            << "a blank inside the field: " << line;

        crlink::front::Replay replay;
        EXPECT_EQ(replay.use_path(path.string()), "");
        const crlink::trace::ParsedLine* read = replay.next(crlink::trace::call::devices_find());
        const crlink::trace::ParsedField* listed = read ? read->field("SERIALS") : nullptr;
        ASSERT_NE(read, nullptr) << line;
        EXPECT_EQ(read->result, static_cast<long long>(serials.size()));
        ASSERT_NE(listed, nullptr) << line;
        EXPECT_EQ(crlink::trace::serials_of(listed->value), serials) << line;
    }
}

// A replayed serial longer than SerialString holds is cut to its first 7
// bytes, NUL-terminated, and the first one cut is named once on standard
// error with the build's limit, so that a failed --serial is explained.
TEST(Serials, AReplayedSerialIsCutToSerialStringAndSaidOnce) {
    // The 7-byte cut and the message expected below hold only for an 8-byte field, so another size
    // stops the build here.
    static_assert(sizeof(crlink_device_type::SerialString) == 8);
    // "ABCDEFG" just fits, and "ABCDEFGH" is the first one too long. "LAB-CAMAC-0001" is cut as
    // well, to "LAB-CAM", but must not be named.
    const std::vector<std::string> recorded = {"ABCDEFG", "ABCDEFGH", "", "LAB-CAMAC-0001", "A B"};
    crtest::TempDir dir;
    const auto path = dir.path() / "serials.trace";
    {
        std::vector<crlink::trace::DeviceEntry> entries;
        for (const std::string& serial : recorded) {
            entries.push_back({nullptr, serial});
        }
        crlink::trace::CallTrace trace;
        trace.use_path(path.string());
        trace.devices_find(entries, static_cast<int>(entries.size()), false);
    }
    unsetenv("CRLINK_EMULATE");
    setenv("CRLINK_REPLAY", path.c_str(), 1);
    testing::internal::CaptureStderr();
    // The second pass replays the same recording from its start, to show that the message is not
    // repeated for a new replay.
    for (int discovery = 0; discovery < 2; ++discovery) {
        SCOPED_TRACE(discovery);
        crlink_device_type devices[CRLINK_MAX_DEVICES];
        // With no zero byte left in the array, a NUL found later must have been written by the
        // discovery.
        std::memset(devices, 'x', sizeof devices);
        ASSERT_EQ(crlink_devices_find(devices), static_cast<int>(recorded.size()));
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const char* stored = devices[i].SerialString;
            ASSERT_LT(strnlen(stored, sizeof devices[i].SerialString),
                      sizeof devices[i].SerialString)
                << "entry " << i << " has no NUL";
            EXPECT_EQ(std::string(stored), recorded[i].substr(0, 7));
        }
        unsetenv("CRLINK_REPLAY");
        crlink_devices_find(devices); // ends the replay; the same recording starts afresh
        setenv("CRLINK_REPLAY", path.c_str(), 1);
    }
    unsetenv("CRLINK_REPLAY");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "crlink: replay: the recorded serial \"ABCDEFGH\" is longer than the 7 characters "
              "that this build's SerialString holds; it is cut to \"ABCDEFG\"\n");
    // The search starts at the end of the first message, so a second one fails the test, whether
    // for "ABCDEFGH" again or for the other long serial.
    EXPECT_EQ(err.find("recorded serial", err.find('\n')), std::string::npos) << err;
}

} // namespace

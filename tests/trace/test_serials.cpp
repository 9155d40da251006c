// SPDX-License-Identifier: MIT
// Serials in the trace: whatever bytes a controller's serial holds, the
// writer's SERIALS field reads back as the same serials.
#include <call_trace.h>
#include <file_helpers.h>
#include <replay.h>

#include <gtest/gtest.h>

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
            trace.devices_find(devices, static_cast<int>(serials.size()));
        }
        const std::string text = crtest::read_file(path);
        const std::string line = text.substr(text.find('\n') + 1);
        EXPECT_EQ(line.find(' ', line.find("SERIALS=")), std::string::npos)
            << "a blank inside the field: " << line;

        std::ostringstream err;
        crlink::front::Replay replay;
        replay.use_path(path.string(), err);
        EXPECT_EQ(err.str(), "");
        const crlink::trace::ParsedLine* read = replay.next(crlink::trace::call::devices_find());
        const crlink::trace::ParsedField* listed = read ? read->field("SERIALS") : nullptr;
        ASSERT_NE(read, nullptr) << line;
        EXPECT_EQ(read->result, static_cast<long long>(serials.size()));
        ASSERT_NE(listed, nullptr) << line;
        EXPECT_EQ(crlink::trace::serials_of(listed->value), serials) << line;
    }
}

} // namespace

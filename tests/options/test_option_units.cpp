// SPDX-License-Identifier: MIT
// The pieces of the shared command line on their own, without a tool: the
// option parser, the listing of a device table and the check of an output
// stream.
#include "controller_choice.h"
#include "controller_list.h"
#include "output_check.h"
#include "tool_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ToolInfo kFlashTool{"flash", "", ToolOperands::FirmwareFile, nullptr, nullptr};
constexpr ToolInfo kPlainTool{"plain", "", ToolOperands::None, nullptr, nullptr};

// What the parser makes of the arguments that the tools run with: which are
// options, which are file names, and what the choice holds.
TEST(OptionParser, SortsOptionsFromFileNames) {
    struct Case {
        const ToolInfo& tool;
        std::vector<std::string> args;
        std::vector<std::string> files;
        bool force;
        const char* serial;
        const char* device;
        const char* option_after_file = nullptr; // the option named as misplaced
    };
    const Case cases[] = {
        {kFlashTool, {"--force", "--serial", "S1", "fw"}, {"fw"}, true, "S1", nullptr},
        {kFlashTool, {"--device=7", "fw"}, {"fw"}, false, nullptr, "7"},
        // Options stand before the file name: after it all are file names.
        {kFlashTool,
         {"fw", "--force", "--frce"},
         {"fw", "--force", "--frce"},
         false,
         nullptr,
         nullptr,
         "--force"},
        {kFlashTool,
         {"fw", "--frce", "--", "--serial=S"},
         {"fw", "--frce", "--", "--serial=S"},
         false,
         nullptr,
         nullptr,
         "--serial"},
        {kFlashTool, {"--force", "--", "-fw", "--help"}, {"-fw", "--help"}, true, nullptr, nullptr},
        // Only the first "--" ends the options; a second one is a file name.
        {kFlashTool, {"--", "--", "--force"}, {"--", "--force"}, false, nullptr, nullptr},
        {kFlashTool, {"-"}, {"-"}, false, nullptr, nullptr},
        // A value is taken as it stands, even one that looks like an option.
        {kFlashTool, {"--serial", "--force", "fw"}, {"fw"}, false, "--force", nullptr},
        {kPlainTool,
         {"word", "-", "--device", "007", "--", "--zz", "-x"},
         {},
         false,
         nullptr,
         "007"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"tool"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const ToolOptions o =
            parse_tool_options(static_cast<int>(argv.size()), argv.data(), c.tool);
        EXPECT_EQ(o.action, ToolAction::Run) << o.problem;
        EXPECT_EQ(std::vector<std::string>(o.files.begin(), o.files.end()), c.files);
        EXPECT_EQ(o.force, c.force);
        EXPECT_STREQ(o.controller.serial, c.serial);
        EXPECT_STREQ(o.controller.device, c.device);
        EXPECT_STREQ(o.option_after_file != nullptr ? o.option_after_file->name : nullptr,
                     c.option_after_file);
    }
}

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
    static struct usb_device device {};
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

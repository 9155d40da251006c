// SPDX-License-Identifier: MIT
// The flash tools on a controller they must not program, or must stop
// programming: the wrong kind, firmware that does not answer, a failing
// block; --force; why an image cannot be opened; progress that shows while
// the tool runs.
#include "flash_expect.h"
#include "live_process.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using flashtest::FlashTool;

// 1000 bytes of 'g': the first block goes out as 256 bytes 0x67 and then
// programming fails at once under CRLINK_FAULTS=flash, so no case takes long.
const std::string kImage(1000, 'g');
const std::string kFirstBlock = "crlink_flashblock_program " + [] {
    std::string h;
    for (int k = 0; k < 256; ++k) {
        h += "67";
    }
    return h;
}();

const FlashTool& other_kind(const FlashTool& t) {
    return &t == &flashtest::taslin_flash() ? flashtest::korven_flash() : flashtest::taslin_flash();
}

std::string first_block_failed(const FlashTool& t) {
    return "\n" + flashtest::block_failed_message(t, 1);
}

enum class Controller { OwnKind, OtherKind };

struct SafetyCase {
    const char* name;
    Controller controller;
    bool force;
    const char* faults;
    bool checked;    // the identity check's register read is made
    bool one_block;  // one block goes out and fails
    bool wrong_kind; // the run ends with the wrong-kind message
};

const SafetyCase kCases[] = {
    {"other_kind_refused", Controller::OtherKind, false, nullptr, true, false, true},
    {"silent_firmware_refused", Controller::OwnKind, false, "register", true, false, true},
    {"failing_block_stops_without_reset", Controller::OwnKind, false, "flash", true, true, false},
    {"force_skips_the_check", Controller::OtherKind, true, "flash", false, true, false},
    {"force_on_silent_firmware", Controller::OwnKind, true, "register,flash", false, true, false},
};

class FlashSafety : public testing::TestWithParam<std::tuple<const FlashTool*, const SafetyCase*>> {
};

TEST_P(FlashSafety, ProgramsOnlyWhatItShould) {
    const FlashTool& tool = *std::get<0>(GetParam());
    const SafetyCase& c = *std::get<1>(GetParam());
    crtest::TempDir dir;
    crtest::write_file(dir.path() / "image", kImage);
    crtest::RunOptions opts;
    if (c.force) {
        opts.args.emplace_back("--force");
    }
    opts.args.push_back((dir.path() / "image").string());
    opts.env["CRLINK_EMULATE"] =
        c.controller == Controller::OwnKind ? tool.emulate : other_kind(tool).emulate;
    if (c.faults != nullptr) {
        opts.env["CRLINK_FAULTS"] = c.faults;
    }
    const crtest::RunResult r = crtest::run_tool(tool.path, opts);

    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want{"crlink_devices_find", "crlink_device_open 0"};
    if (c.checked) {
        want.emplace_back(tool.id_read);
    }
    if (c.one_block) {
        want.push_back(kFirstBlock);
    }
    want.emplace_back("crlink_device_close");
    EXPECT_EQ(crtest::calls(r), want); // no reset, no second block
    EXPECT_EQ(r.out, flashtest::banner(tool) + (c.wrong_kind ? flashtest::wrong_kind_message(tool)
                                                             : first_block_failed(tool)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashSafety,
                         testing::Combine(testing::Values(&flashtest::taslin_flash(),
                                                          &flashtest::korven_flash()),
                                          testing::ValuesIn([] {
                                              std::vector<const SafetyCase*> v;
                                              for (const auto& c : kCases) {
                                                  v.push_back(&c);
                                              }
                                              return v;
                                          }())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)->name) + "_" +
                                    std::get<1>(info.param)->name;
                         });

// An image the user may not read says so, instead of "File not Found".  Run
// as an unprivileged user, since root reads any file; the tool is copied to a
// directory that user may enter.
TEST(FlashImageOpen, UnreadableImageSaysWhy) {
    if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    }
    for (const FlashTool* tool : {&flashtest::taslin_flash(), &flashtest::korven_flash()}) {
        SCOPED_TRACE(tool->name);
        crtest::TempDir dir;
        namespace fs = std::filesystem;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        const auto copy = dir.path() / "flash_tool";
        fs::copy_file(tool->path, copy);
        const auto image = dir.path() / "image";
        crtest::write_file(image, kImage);
        fs::permissions(image, fs::perms::none);

        crtest::RunOptions opts;
        opts.env["CRLINK_EMULATE"] = tool->emulate;
        opts.trace = false; // the unprivileged user could not create it
        opts.args = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string(),
                     image.string()};
        const crtest::RunResult r = crtest::run_tool("/usr/bin/setpriv", opts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, flashtest::banner(*tool) +
                             "\n Firmware file could not be opened: Permission denied\n");
    }
}

// A flush after each full line of 64 dots: a pipe sees the first line while
// programming goes on.  Without it the dots would wait in the buffer until
// the end of the run.
TEST(FlashProgress, EachLineOfDotsShowsAtOnce) {
    const FlashTool& tool = flashtest::korven_flash();
    crtest::TempDir dir;
    crtest::write_file(dir.path() / "image", kImage);
    crtest::LiveProcess run(tool.path, {(dir.path() / "image").string()},
                            {{"CRLINK_EMULATE", tool.emulate}}, {});
    const std::string first_line = std::string(64, '.') + "\n";
    const std::string out = run.read_until(first_line, std::chrono::seconds(60));
    EXPECT_EQ(out, flashtest::banner(tool) + "\n" + first_line);
    EXPECT_TRUE(run.running());
}

} // namespace

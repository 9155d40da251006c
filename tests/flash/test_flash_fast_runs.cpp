// SPDX-License-Identifier: MIT
// Complete upgrades, and the ways their end can fail, on the flash tools'
// test copies whose clock runs fast: the tools' own code, without the
// pauses' processor time, so that every change has them checked.
#include "address_sanitizer.h"
#include "flash_expect.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flashtest::FlashTool;

const FlashTool* const kTools[] = {&flashtest::taslin_flash(), &flashtest::korven_flash()};

crtest::RunResult upgrade(const FlashTool& tool, const std::string& image,
                          const std::string& faults = "", bool force = false) {
    return flashtest::run_upgrade(tool, tool.fast_path, image, faults, force,
                                  std::chrono::seconds(120));
}

// The call numbers of a run with the identity check: discovery, open and
// the check come first, then the blocks, the reset and the ID read.
int reset_call(const FlashTool& tool) {
    return 3 + tool.blocks + 1;
}

TEST(FlashFastRun, ProgramsTheWholeAreaAndReportsTheBootedImage) {
    for (const FlashTool* tool : kTools) {
        SCOPED_TRACE(tool->name);
        const std::string image = flashtest::image_bytes(programmed_size(*tool), 11);
        const crtest::RunResult r = upgrade(*tool, image);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, flashtest::completed_output(*tool, flashtest::booted_id(*tool, image)));
        flashtest::expect_upgrade_calls(crtest::calls(r), *tool, image);
    }
}

// A failed reset leaves the old firmware running: no ID is read, the run
// says what to do, and it ends as a run that did not complete.
TEST(FlashFastRun, AFailedResetIsReportedAndNoIdIsRead) {
    for (const FlashTool* tool : kTools) {
        SCOPED_TRACE(tool->name);
        const std::string image = flashtest::image_bytes(programmed_size(*tool), 12);
        const crtest::RunResult r =
            upgrade(*tool, image, "fail@" + std::to_string(reset_call(*tool)));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, flashtest::banner(*tool) + flashtest::progress(*tool) +
                             flashtest::kResetFailedMessage);
        const std::vector<std::string> calls = crtest::calls(r);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "crlink_reset_toggle");
        EXPECT_EQ(calls.back(), "crlink_device_close");
    }
}

// After a good reset a failed ID read is said as such, and the upgrade counts
// as completed.
TEST(FlashFastRun, AFailedIdReadAfterAGoodResetIsReported) {
    for (const FlashTool* tool : kTools) {
        SCOPED_TRACE(tool->name);
        const std::string image = flashtest::image_bytes(programmed_size(*tool), 13);
        const crtest::RunResult r =
            upgrade(*tool, image, "fail@" + std::to_string(reset_call(*tool) + 1));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, flashtest::unread_id_output(*tool));
        flashtest::expect_upgrade_calls(crtest::calls(r), *tool, image);
    }
}

// Files longer than the programmed area, up to the whole image buffer: past
// the area only padding of one value is accepted; data is refused before the
// first block unless --force is given, which programs the area alone.
TEST(FlashFastRun, AnImageWithDataPastTheAreaIsRefusedUnlessForced) {
    const struct {
        const char* name;
        char fill; // each byte past the area; 'd' stands for data
        bool force;
        bool programmed;
    } cases[] = {
        {"erased_flash_padding", '\xff', false, true},
        {"zero_padding", '\0', false, true},
        {"data", 'd', false, false},
        {"data_forced", 'd', true, true},
    };
    for (const FlashTool* tool : kTools) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool->name) + " " + c.name);
            const std::size_t area = programmed_size(*tool);
            const std::size_t tail = flashtest::kImageBufferSize - area;
            std::string image = flashtest::image_bytes(area, 14);
            image += c.fill == 'd' ? flashtest::image_bytes(tail, 15) : std::string(tail, c.fill);
            const crtest::RunResult r = upgrade(*tool, image, "", c.force);
            ASSERT_FALSE(r.timed_out);
            if (c.programmed) {
                const std::string booted = image.substr(0, area);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out,
                          flashtest::completed_output(*tool, flashtest::booted_id(*tool, booted)));
                flashtest::expect_upgrade_calls(crtest::calls(r), *tool, booted, c.force);
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, flashtest::banner(*tool) +
                                     flashtest::data_past_area_message(*tool, image.size()));
                EXPECT_EQ(crtest::calls(r),
                          (std::vector<std::string>{"crlink_devices_find", "crlink_device_open 0",
                                                    tool->id_read}))
                    << "nothing is programmed";
            }
        }
    }
}

// However little address space a run has, once the tool has started it ends
// by one of its own paths: a complete upgrade, or a failure it reports (no
// image buffer, no controller opened, a block that failed), never by an
// exception that ends the process.  Below the limits at which it starts, the
// dynamic loader or the C++ run-time cannot set the program up; above them,
// every run writes its output.
TEST(FlashFastRun, UnderEveryAddressSpaceLimitARunEndsByItsOwnPath) {
    if (crtest::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits";
    }
    for (const FlashTool* tool : kTools) {
        SCOPED_TRACE(tool->name);
        const crtest::TempDir dir;
        const auto file = dir.path() / "firmware.bin";
        crtest::write_file(file, flashtest::image_bytes(programmed_size(*tool), 14));
        bool started = false;
        int completed = 0;
        int stopped = 0;
        for (int kib = 4000; kib <= 12000; kib += 20) {
            crtest::RunOptions opts;
            opts.trace = false;
            opts.env["CRLINK_EMULATE"] = tool->emulate;
            opts.args = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$1\"",
                         tool->fast_path, file.string()};
            opts.timeout = std::chrono::seconds(120);
            const crtest::RunResult r = crtest::run_tool("/bin/sh", opts);
            ASSERT_FALSE(r.timed_out) << kib << " KiB";
            started = started || !r.out.empty();
            if (!started) {
                continue;
            }
            ASSERT_TRUE((r.status == 0 || r.status == 1) && !r.out.empty() && r.err.empty())
                << kib << " KiB: status " << r.status << ", signal " << r.signal << "\n"
                << r.out << "\n"
                << r.err;
            completed += r.status == 1 ? 1 : 0;
            stopped += r.status == 0 && r.out.starts_with(flashtest::banner(*tool)) ? 1 : 0;
        }
        EXPECT_GT(completed, 0) << "no limit let the upgrade complete";
        EXPECT_GT(stopped, 0) << "no limit stopped the upgrade after its banner";
    }
}

} // namespace

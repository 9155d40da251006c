// SPDX-License-Identifier: MIT
// Complete upgrades on the emulated controllers.  Each run spends the whole
// programming loop's pauses (15 to 25 s of processor time), so every test
// here is one run checked for everything it shows.
#include "flash_expect.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using flashtest::FlashTool;

struct FullRun {
    crtest::RunResult result;
    std::string area; // the programmed area the image file should give
};

FullRun upgrade(const FlashTool& tool, const std::string& image, const char* faults,
                bool force = false) {
    return {flashtest::run_upgrade(tool, tool.path, image, faults ? faults : "", force,
                                   std::chrono::seconds(280)),
            flashtest::programmed_area(tool, image)};
}

void expect_completed(const FullRun& run, const FlashTool& tool, const std::string& id_hex,
                      bool force = false) {
    const crtest::RunResult& r = run.result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, flashtest::completed_output(tool, id_hex));
    flashtest::expect_upgrade_calls(crtest::calls(r), tool, run.area, force);
}

// The emulated controller boots what was programmed and reports its CRC-32,
// so the ID line shows that the whole area arrived intact.
TEST(TaslinFlashFullRun, ProgramsAnImageOfExactlyTheAreaInOrder) {
    const FlashTool& tool = flashtest::taslin_flash();
    const FullRun run = upgrade(tool, flashtest::image_bytes(programmed_size(tool), 1), nullptr);
    expect_completed(run, tool, flashtest::booted_id(tool, run.area));
}

TEST(KorvenFlashFullRun, ProgramsAnImageOfExactlyTheAreaInOrder) {
    const FlashTool& tool = flashtest::korven_flash();
    const FullRun run = upgrade(tool, flashtest::image_bytes(programmed_size(tool), 2), nullptr);
    expect_completed(run, tool, flashtest::booted_id(tool, run.area));
}

// A file ending inside a block: the rest of the area goes out as erased flash.
// The ID has bits above the low 16, of which korven_flash shows none.
TEST(KorvenFlashFullRun, PadsAShortImageAndPrintsTheLow16IdBits) {
    const FlashTool& tool = flashtest::korven_flash();
    const FullRun run = upgrade(tool, flashtest::image_bytes(1000, 3), "fwid=0x89abcdef");
    expect_completed(run, tool, "cdef");
}

// A controller whose register reads fail is programmed only with --force,
// and then the ID read after the reset fails too: the run says so instead
// of printing a made-up ID, and still ends with 1, since the image was
// programmed and the controller reset.  The file is one byte longer than the
// area: that byte is not programmed.
TEST(KorvenFlashFullRun, ForcedRunReportsAnUnreadId) {
    const FlashTool& tool = flashtest::korven_flash();
    const FullRun run =
        upgrade(tool, flashtest::image_bytes(programmed_size(tool) + 1, 5), "register", true);
    const crtest::RunResult& r = run.result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, flashtest::unread_id_output(tool));
    flashtest::expect_upgrade_calls(crtest::calls(r), tool, run.area, true);
}

// The file fills the whole buffer, with data far past the area: with
// --force only the area is programmed.  The ID has its top bit set and is
// shown whole.
TEST(TaslinFlashFullRun, ForcedLongImageAndTopBitId) {
    const FlashTool& tool = flashtest::taslin_flash();
    const FullRun run = upgrade(tool, flashtest::image_bytes(flashtest::kImageBufferSize, 4),
                                "fwid=0x89abcdef", true);
    expect_completed(run, tool, "89abcdef", true);
}

} // namespace

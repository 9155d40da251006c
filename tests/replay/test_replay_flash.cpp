// SPDX-License-Identifier: MIT
// Replay of a complete firmware upgrade by each flash tool: every block's 256
// bytes are matched against the recording.  The tools' fast-clock copies
// record and replay: what is compared is the calls, not the pauses, which a
// busy machine would otherwise stretch to minutes.
#include "flash_expect.h"
#include "replay_run.h"

#include <gtest/gtest.h>

namespace {

class ReplayedUpgrade : public testing::TestWithParam<const flashtest::FlashTool*> {};

TEST_P(ReplayedUpgrade, RepeatsTheRecordedRun) {
    const flashtest::FlashTool& tool = *GetParam();
    crtest::TempDir dir;
    crtest::write_file(dir.path() / "fw.bin", flashtest::image_bytes(programmed_size(tool), 7));
    crtest::RunOptions opts;
    opts.args = {(dir.path() / "fw.bin").string()};
    opts.timeout = std::chrono::seconds(120);
    const replaytest::Recorded recorded =
        replaytest::record(tool.fast_path, tool.emulate, opts, dir.path());
    ASSERT_EQ(recorded.run.status, 1) << "the recorded upgrade did not complete";
    replaytest::expect_same_run(recorded.run,
                                replaytest::replay(tool.fast_path, recorded.recording, opts));
}

INSTANTIATE_TEST_SUITE_P(Tools, ReplayedUpgrade,
                         testing::Values(&flashtest::taslin_flash(), &flashtest::korven_flash()),
                         [](const testing::TestParamInfo<const flashtest::FlashTool*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace

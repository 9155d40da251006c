// SPDX-License-Identifier: MIT
// Recording a tool's run on an emulated controller, and replaying it.
#pragma once

#include "tool_runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace replaytest {

struct Recorded {
    crtest::RunResult run;
    std::filesystem::path recording; // the run's trace, kept in `dir`
};

// Runs `tool` on the emulated `controller` with the trace on and keeps the
// trace, its header included, as dir/recording.trace.
Recorded record(const std::filesystem::path& tool, const std::string& controller,
                crtest::RunOptions opts, const std::filesystem::path& dir);

// Runs `tool` with CRLINK_REPLAY=recording and the trace on.
crtest::RunResult replay(const std::filesystem::path& tool, const std::filesystem::path& recording,
                         crtest::RunOptions opts);

// Checks that a replay gave the recorded run's output, status and trace, and
// said nothing on standard error.
void expect_same_run(const crtest::RunResult& recorded, const crtest::RunResult& replayed);

// Writes `lines` as a recording file.
void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines);

} // namespace replaytest

// SPDX-License-Identifier: MIT
#include "replay_run.h"

#include <gtest/gtest.h>

namespace replaytest {

Recorded record(const std::filesystem::path& tool, const std::string& controller,
                crtest::RunOptions opts, const std::filesystem::path& dir) {
    opts.env["CRLINK_EMULATE"] = controller;
    Recorded r{crtest::run_tool(tool, opts), dir / "recording.trace"};
    EXPECT_FALSE(r.run.trace.empty());
    std::vector<std::string> lines = r.run.trace;
    lines.insert(lines.begin(), r.run.trace_header); // a recording as the trace wrote it
    write_lines(r.recording, lines);
    return r;
}

crtest::RunResult replay(const std::filesystem::path& tool, const std::filesystem::path& recording,
                         crtest::RunOptions opts) {
    opts.env.erase("CRLINK_EMULATE");
    opts.env["CRLINK_REPLAY"] = recording.string();
    return crtest::run_tool(tool, opts);
}

void expect_same_run(const crtest::RunResult& recorded, const crtest::RunResult& replayed) {
    EXPECT_FALSE(replayed.timed_out);
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.status, recorded.status);
    EXPECT_EQ(replayed.trace.size(), recorded.trace.size());
    EXPECT_TRUE(replayed.trace == recorded.trace) << "the replay's trace differs";
}

void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    crtest::write_file(file, text);
}

} // namespace replaytest

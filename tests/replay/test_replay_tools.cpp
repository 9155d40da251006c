// SPDX-License-Identifier: MIT
// Replay of recorded runs (CRLINK_REPLAY): a faithful replay repeats the
// run; a replay whose calls leave the recording says where, and the tool
// ends by its own failure paths.
#include "replay_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    const char* name;
    const char* tool;
    const char* controller;
    const char* input;
    const char* faults = ""; // CRLINK_FAULTS of the recorded run
};

const ToolRun kToolRuns[] = {
    {"korven_demo", TOOL_KORVEN_DEMO, "korven",
     "1,0,16\n0x123456\n1,0,0\np\n1,0,9\n3,0,8\n25,1,16\n-5\n25,1,0\n7,0,0\nx\n"},
    {"korven_daq_2249", TOOL_KORVEN_DAQ_2249, "korven", ""},
    {"taslin_reset", TOOL_TASLIN_RESET, "taslin", ""},
    // Runs with forced failures replay as recorded, FORCED=1 marks and all.
    {"korven_demo_failed_read", TOOL_KORVEN_DEMO, "korven", "2,0,16\n5\n2,0,0\nx\n", "fail@100012"},
    {"taslin_reset_unplugged", TOOL_TASLIN_RESET, "taslin", "", "unplug@4"},
};

class ReplayedTool : public testing::TestWithParam<ToolRun> {
  protected:
    crtest::RunOptions options() const {
        crtest::RunOptions opts;
        opts.input = GetParam().input;
        opts.cwd = dir.path();
        opts.timeout = std::chrono::seconds(60);
        return opts;
    }
    crtest::TempDir dir;
};

TEST_P(ReplayedTool, RepeatsTheRecordedRun) {
    const ToolRun& t = GetParam();
    crtest::RunOptions recording = options();
    recording.env["CRLINK_FAULTS"] = t.faults;
    const replaytest::Recorded recorded =
        replaytest::record(t.tool, t.controller, recording, dir.path());
    ASSERT_EQ(recorded.run.err, "");
    replaytest::expect_same_run(recorded.run,
                                replaytest::replay(t.tool, recorded.recording, options()));
}

INSTANTIATE_TEST_SUITE_P(Tools, ReplayedTool, testing::ValuesIn(kToolRuns),
                         [](const testing::TestParamInfo<ToolRun>& info) {
                             return std::string(info.param.name);
                         });

class Replay : public testing::Test {
  protected:
    crtest::RunOptions options() const {
        crtest::RunOptions opts;
        opts.cwd = dir.path();
        opts.timeout = std::chrono::seconds(60);
        return opts;
    }
    crtest::TempDir dir;
};

// The line a replay writes when the calls leave the recording.
std::string left_at(std::size_t line, const std::string& recorded, const std::string& called) {
    return "crlink: replay: line " + std::to_string(line) + ": recorded " + recorded + ", called " +
           called + "\n";
}

TEST_F(Replay, AChangedInputIsNamedAndTheToolEnds) {
    const replaytest::Recorded recorded =
        replaytest::record(TOOL_KORVEN_DAQ_2249, "korven", options(), dir.path());
    std::vector<std::string> lines = recorded.run.trace;
    const auto stack = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("crlink_stack_write 2 ", 0) == 0;
    });
    ASSERT_NE(stack, lines.end());
    const std::string original = *stack;
    stack->replace(0, 21, "crlink_stack_write 3 "); // the stack address
    const std::size_t line = static_cast<std::size_t>(stack - lines.begin()) + 1;
    replaytest::write_lines(recorded.recording, lines);

    const crtest::RunResult r =
        replaytest::replay(TOOL_KORVEN_DAQ_2249, recorded.recording, options());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, left_at(line, *stack, crtest::call_of(original)));
    // Up to the changed line the trace is the recording's; from there every call fails.
    ASSERT_GE(r.trace.size(), line);
    EXPECT_TRUE(std::equal(r.trace.begin(), r.trace.begin() + static_cast<long>(line) - 1,
                           recorded.run.trace.begin()));
    for (std::size_t i = line - 1; i < r.trace.size(); ++i) {
        EXPECT_EQ(crtest::result_of(r.trace[i]), "-1") << r.trace[i];
    }
    EXPECT_EQ(crtest::call_of(r.trace.back()), "crlink_bulk_read 8192 100")
        << "the drain stops at its first failed read";
}

TEST_F(Replay, ARecordingCutShortNamesTheLinePastItsEnd) {
    crtest::RunOptions opts = options();
    opts.input = "1,0,0\n1,0,9\nx\n";
    const replaytest::Recorded recorded =
        replaytest::record(TOOL_KORVEN_DEMO, "korven", opts, dir.path());
    ASSERT_GT(recorded.run.trace.size(), 100012u);
    const std::size_t kept = 100011; // the start-up and the first console read
    replaytest::write_lines(
        recorded.recording,
        std::vector<std::string>(recorded.run.trace.begin(), recorded.run.trace.begin() + kept));

    const crtest::RunResult r = replaytest::replay(TOOL_KORVEN_DEMO, recorded.recording, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, left_at(kept + 1, "end of recording", "CAMAC_read 1 0 9"));
    EXPECT_EQ(r.trace.size(), recorded.run.trace.size());
    EXPECT_EQ(r.trace[kept], "CAMAC_read 1 0 9 -> -1");
    EXPECT_EQ(r.trace.back(), "crlink_device_close -> -1");
}

TEST_F(Replay, AndEmulateTogetherAreAMistake) {
    crtest::RunOptions opts = options();
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.env["CRLINK_REPLAY"] = (dir.path() / "any.trace").string();
    const crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
    EXPECT_EQ(r.out, "\n\nFailedto Open KORVEN \n\n");
    EXPECT_NE(r.err.find("CRLINK_REPLAY and CRLINK_EMULATE"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.trace, std::vector<std::string>{"crlink_devices_find -> 0"});
}

TEST_F(Replay, ARecordingThatCannotBeReadIsReported) {
    crtest::RunOptions opts = options();
    opts.env["CRLINK_REPLAY"] = (dir.path() / "missing.trace").string();
    const crtest::RunResult r = crtest::run_tool(TOOL_TASLIN_RESET, opts);
    EXPECT_EQ(r.out, "\n\nFailed to Open TASLIN \n\n");
    EXPECT_NE(r.err.find("missing.trace"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Replay, RecordedCallsNeverMadeAreReportedAtTheEnd) {
    const replaytest::Recorded recorded =
        replaytest::record(TOOL_TASLIN_RESET, "taslin", options(), dir.path());
    std::vector<std::string> lines = recorded.run.trace;
    lines.insert(lines.begin(), recorded.run.trace_header);
    lines.insert(lines.end(), {"CAMAC_Z -> 0", "# a note", "CAMAC_C -> 0"});
    replaytest::write_lines(recorded.recording, lines);

    const crtest::RunResult r =
        replaytest::replay(TOOL_TASLIN_RESET, recorded.recording, options());
    EXPECT_EQ(r.out, recorded.run.out);
    EXPECT_EQ(r.trace, recorded.run.trace);
    EXPECT_EQ(r.err, "crlink: replay: 2 recorded calls were never made, the first on line " +
                         std::to_string(lines.size() - 2) + ": CAMAC_Z -> 0\n");
}

TEST_F(Replay, ABadLineAnywhereStopsTheToolBeforeItsFirstCall) {
    const replaytest::Recorded recorded =
        replaytest::record(TOOL_KORVEN_DAQ_2249, "korven", options(), dir.path());
    std::vector<std::string> lines = recorded.run.trace;
    ASSERT_EQ(lines.back(), "crlink_bulk_read 8192 100 -> 0");
    lines.back() = "crlink_bulk_read 8192 100 -> 0 FORCED=1"; // a mark on a success
    replaytest::write_lines(recorded.recording, lines);

    const crtest::RunResult r =
        replaytest::replay(TOOL_KORVEN_DAQ_2249, recorded.recording, options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n\nFailedto Open KORVEN \n\n");
    EXPECT_EQ(r.err, "crlink: replay: line " + std::to_string(lines.size()) +
                         ": FORCED on a call that succeeded; the recording is refused, no "
                         "controller attached\n");
    EXPECT_EQ(r.trace, std::vector<std::string>{"crlink_devices_find -> -1"});
    EXPECT_EQ(crtest::read_file(dir.path() / "KORVEN_Data.txt"), "");
}

} // namespace

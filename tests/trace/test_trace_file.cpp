// SPDX-License-Identifier: MIT
// The trace file of a whole tool run: never on standard input, output or
// error, and a write that fails is reported, once.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

const std::string kStartupOut = "\n\n\nTesting data lines.... Done.\n\n";

// Runs `tool` through sh with `redirections` applied, e.g. ">&-".
crtest::RunResult run_redirected(const char* tool, const std::string& redirections,
                                 const std::string& input) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.args = {"-c", "exec \"$0\" " + redirections, tool};
    opts.input = input;
    return crtest::run_tool("/bin/sh", opts);
}

TEST(TraceFile, NeverTakesTheDescriptorOfAClosedStandardStream) {
    for (const char* redirections : {">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(redirections);
        const crtest::RunResult r = run_redirected(TOOL_KORVEN_DEMO, redirections, "1,0,0\nx\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.trace.size(), 100010u);
        EXPECT_TRUE(std::all_of(r.trace.begin(), r.trace.end(), [](const std::string& line) {
            return !crtest::result_of(line).empty();
        })) << "something other than trace lines landed in the trace";
        EXPECT_EQ(r.trace.back(), "crlink_device_close -> 0");
    }
}

TEST(TraceFile, AFailedWriteIsReportedOnce) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.env["CRLINK_TRACE"] = "/dev/full";
    opts.trace = false;
    opts.input = "x\n";
    const crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, kStartupOut.size()), kStartupOut);
    EXPECT_EQ(r.err, std::string("crlink: cannot write trace file \"/dev/full\": ") +
                         std::strerror(ENOSPC) + "; the trace stops here\n");
}

} // namespace

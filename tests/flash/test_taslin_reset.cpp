// SPDX-License-Identifier: MIT
// taslin_reset: the drain reads until the first negative result, prints its
// two lines around it, and ends with status 0 whatever happened.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kOpenedAndClosed = "TASLIN Device open\n\n TASLIN Device closed \n\n";
const std::string kOpenFailed = "\n\nFailed to Open TASLIN \n\n";
const std::string kFifoRead = "crlink_usbfifo_read 512 30";

struct DrainCase {
    const char* name;
    const char* emulate; // nullptr: no controller
    const char* faults;  // nullptr: none
    std::string out;
    std::vector<std::string> calls;
};

std::vector<std::string> drain_calls(int reads) {
    std::vector<std::string> c{"crlink_devices_find", "crlink_device_open 0"};
    c.insert(c.end(), static_cast<std::size_t>(reads), kFifoRead);
    c.push_back("crlink_device_close");
    return c;
}

const DrainCase kDrainCases[] = {
    {"no_controller", nullptr, nullptr, kOpenFailed, {"crlink_devices_find"}},
    {"open_fails", "taslin", "open", kOpenFailed, {"crlink_devices_find", "crlink_device_open 0"}},
    {"first_read_fails", "taslin", "fifo=-1", kOpenedAndClosed, drain_calls(1)},
    {"zero_results_go_on", "taslin", "fifo=0/0/-1", kOpenedAndClosed, drain_calls(3)},
    {"data_then_empty", "taslin", "fifo=2048/512/0/-1", kOpenedAndClosed, drain_calls(4)},
    {"kind_not_checked", "korven", "fifo=-1", kOpenedAndClosed, drain_calls(1)},
    {"close_fails", "taslin", "fifo=-1,fail@4",
     "TASLIN Device open\n\n TASLIN Device could not be closed \n\n", drain_calls(1)},
};

class TaslinReset : public testing::TestWithParam<DrainCase> {};

TEST_P(TaslinReset, DrainsUntilTheFirstFailedRead) {
    const DrainCase& c = GetParam();
    crtest::RunOptions opts;
    opts.args = {"ignored", "arguments"};
    if (c.emulate != nullptr) {
        opts.env["CRLINK_EMULATE"] = c.emulate;
    }
    if (c.faults != nullptr) {
        opts.env["CRLINK_FAULTS"] = c.faults;
    }
    const crtest::RunResult r = crtest::run_tool(TOOL_TASLIN_RESET, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.emulate != nullptr ? "" : crtest::kEmulationOnlyNotice);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(crtest::calls(r), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, TaslinReset, testing::ValuesIn(kDrainCases),
                         [](const testing::TestParamInfo<DrainCase>& info) {
                             return std::string(info.param.name);
                         });

// The emulated TASLIN's own FIFO: data for several reads, then empty.
TEST(TaslinResetDrain, ReadsUntilTheFifoRunsEmpty) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    const crtest::RunResult r = crtest::run_tool(TOOL_TASLIN_RESET, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kOpenedAndClosed);

    // The FIFO of a new emulated TASLIN holds 1664 bytes: three full reads
    // of 512, one of the last 128, and then the read that finds it empty.
    EXPECT_EQ(crtest::calls(r), drain_calls(5));
    std::vector<std::string> results;
    for (const std::string& line : r.trace) {
        if (crtest::call_of(line) == kFifoRead) {
            results.push_back(crtest::result_of(line));
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{"512", "512", "512", "128", "-1"}));
}

} // namespace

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

const std::string kEmptyReadsBound =
    "taslin_reset: 1000 reads in a row delivered nothing; the drain stops here\n";
const std::string kReadsBound =
    "taslin_reset: the FIFO did not run empty in 1000000 reads; the drain stops here\n";

struct DrainCase {
    const char* name;
    const char* emulate; // nullptr: no controller
    std::string faults;  // empty: none
    std::string out;
    std::vector<std::string> calls; // empty: the run is not traced (a million reads)
    std::string err;                // beyond the emulation's notice
};

std::vector<std::string> drain_calls(int reads) {
    std::vector<std::string> c{"crlink_devices_find", "crlink_device_open 0"};
    c.insert(c.end(), static_cast<std::size_t>(reads), kFifoRead);
    c.push_back("crlink_device_close");
    return c;
}

// A fifo= list: `count` results of `result`, then `rest`.
std::string results(int count, const std::string& result, const std::string& rest) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += result + "/";
    }
    return list + rest;
}

const DrainCase kDrainCases[] = {
    {"no_controller", nullptr, "", kOpenFailed, {"crlink_devices_find"}, ""},
    {"open_fails",
     "taslin",
     "open",
     kOpenFailed,
     {"crlink_devices_find", "crlink_device_open 0"},
     ""},
    {"first_read_fails", "taslin", "fifo=-1", kOpenedAndClosed, drain_calls(1), ""},
    {"zero_results_go_on", "taslin", "fifo=0/0/-1", kOpenedAndClosed, drain_calls(3), ""},
    {"data_then_empty", "taslin", "fifo=2048/512/0/-1", kOpenedAndClosed, drain_calls(4), ""},
    {"kind_not_checked", "korven", "fifo=-1", kOpenedAndClosed, drain_calls(1), ""},
    {"close_fails", "taslin", "fifo=-1,fail@4",
     "TASLIN Device open\n\n TASLIN Device could not be closed \n\n", drain_calls(1), ""},
    // Reads that deliver nothing: 999 in a row go on, the 1000th ends the
    // drain; data between them starts the count again.
    {"empty_reads_end_at_1000", "taslin", "fifo=0*", kOpenedAndClosed, drain_calls(1000),
     kEmptyReadsBound},
    {"empty_reads_999_go_on", "taslin", "fifo=" + results(999, "0", "-1"), kOpenedAndClosed,
     drain_calls(1000), ""},
    {"data_restarts_the_count", "taslin",
     "fifo=" + results(999, "0", results(1, "4", results(999, "0", "-1"))), kOpenedAndClosed,
     drain_calls(2000), ""},
    {"endless_data_ends_at_a_million", "taslin", "fifo=512*", kOpenedAndClosed, {}, kReadsBound},
    // Calls 3 to 1000002 are the reads: failing call 1000003 fails the close.
    {"the_millionth_read_is_the_last",
     "taslin",
     "fifo=" + results(998, "0", "1*") + ",fail@1000003",
     "TASLIN Device open\n\n TASLIN Device could not be closed \n\n",
     {},
     kReadsBound},
};
class TaslinReset : public testing::TestWithParam<DrainCase> {};

TEST_P(TaslinReset, DrainsUntilTheFirstFailedRead) {
    const DrainCase& c = GetParam();
    crtest::RunOptions opts;
    opts.args = {"ignored", "arguments"};
    if (c.emulate != nullptr) {
        opts.env["CRLINK_EMULATE"] = c.emulate;
    }
    if (!c.faults.empty()) {
        opts.env["CRLINK_FAULTS"] = c.faults;
    }
    opts.trace = !c.calls.empty();
    const crtest::RunResult r = crtest::run_tool(TOOL_TASLIN_RESET, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, (c.emulate != nullptr ? "" : crtest::kEmulationOnlyNotice) + c.err);
    EXPECT_EQ(r.out, c.out);
    if (opts.trace) {
        EXPECT_EQ(crtest::calls(r), c.calls);
    }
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

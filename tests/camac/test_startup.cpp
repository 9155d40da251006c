// SPDX-License-Identifier: MIT
// The start-up that korven_demo and korven_daq_2249 share: discovery, open
// and the data-line test, and its failure when no controller can be opened.
#include "camac_expect.h"
#include "live_process.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using camac::kOpenFailedOut;
using camac::kStartupCallCount;
using camac::kStartupOut;
using camac::run_on_korven;
using camac::startup_calls;

struct Tool {
    const char* name;
    const char* path;
};

const Tool kTools[] = {{"korven_demo", TOOL_KORVEN_DEMO},
                       {"korven_daq_2249", TOOL_KORVEN_DAQ_2249}};

void PrintTo(const Tool& t, std::ostream* os) {
    *os << t.name;
}

class StartupTest : public ::testing::TestWithParam<Tool> {
  protected:
    crtest::TempDir dir_; // korven_daq_2249 creates its data file here
};

// Both tools are checked against the same calls, results and output, so
// they agree with each other up to the end of the start-up.
TEST_P(StartupTest, IssuesTheDataLineTestOnStationOne) {
    crtest::RunResult r = run_on_korven(GetParam().path, "x\n", "", dir_.path());
    ASSERT_EQ(r.status, 0);
    ASSERT_GE(r.trace.size(), kStartupCallCount);
    std::vector<std::string> c = crtest::calls(r);
    c.resize(kStartupCallCount);
    EXPECT_EQ(c, startup_calls());
    EXPECT_EQ(r.out.substr(0, kStartupOut.size()), kStartupOut);
    EXPECT_EQ(crtest::result_of(r.trace[0]), "1"); // one controller found
    EXPECT_EQ(crtest::result_of(r.trace[1]), "1"); // the handle came back
    for (std::size_t k = 2; k < kStartupCallCount; ++k) {
        ASSERT_EQ(crtest::result_of(r.trace[k]), "0") << "call " << k << ": " << r.trace[k];
    }
}

TEST_P(StartupTest, OpensOnlyEntryZero) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven:CC0001,korven:CC0002";
    opts.cwd = dir_.path();
    opts.input = "x\n";
    crtest::RunResult r = crtest::run_tool(GetParam().path, opts);
    std::vector<std::string> c = crtest::calls(r);
    EXPECT_EQ(std::count(c.begin(), c.end(), "crlink_device_open 0"), 1);
    EXPECT_EQ(
        std::count_if(c.begin(), c.end(),
                      [](const std::string& s) { return s.starts_with("crlink_device_open"); }),
        1);
}

struct OpenFailure {
    const char* name;
    const char* emulate;
    const char* faults;
    std::vector<std::string> calls;
};

const OpenFailure kOpenFailures[] = {
    {"NoController", "", "", {"crlink_devices_find"}},
    {"OpenFails", "korven", "open", {"crlink_devices_find", "crlink_device_open 0"}},
};

TEST_P(StartupTest, FailedOpenPrintsTheMessageAndStops) {
    for (const OpenFailure& f : kOpenFailures) {
        SCOPED_TRACE(f.name);
        crtest::write_file(dir_.path() / "KORVEN_Data.txt", "left by an earlier run\n");
        crtest::RunOptions opts;
        if (*f.emulate != '\0') {
            opts.env["CRLINK_EMULATE"] = f.emulate;
        }
        if (*f.faults != '\0') {
            opts.env["CRLINK_FAULTS"] = f.faults;
        }
        opts.cwd = dir_.path();
        opts.input = "p\n1,0,0\n";
        crtest::RunResult r = crtest::run_tool(GetParam().path, opts);
        EXPECT_EQ(r.out, kOpenFailedOut);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(crtest::calls(r), f.calls);
        if (std::string(GetParam().name) == "korven_daq_2249") {
            EXPECT_EQ(crtest::read_file(dir_.path() / "KORVEN_Data.txt"), "");
        }
    }
}

// The trace goes to a FIFO that nobody reads, so the tool blocks on a trace
// write once the FIFO is full, well inside the 100001 writes of the burst.
// The test message must have reached the pipe on standard output by then.
TEST_P(StartupTest, TestMessageIsWrittenBeforeTheBurst) {
    crtest::TempDir fifo_dir;
    const auto fifo = fifo_dir.path() / "trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int never_read = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(never_read, 0);
    {
        crtest::LiveProcess tool(GetParam().path, {},
                                 {{"CRLINK_EMULATE", "korven"}, {"CRLINK_TRACE", fifo.string()}},
                                 dir_.path());
        const std::string out = tool.read_until("....", std::chrono::seconds(10));
        EXPECT_EQ(out, "\n\n\nTesting data lines....");
        EXPECT_TRUE(tool.running());
    }
    close(never_read);
}

INSTANTIATE_TEST_SUITE_P(Tools, StartupTest, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

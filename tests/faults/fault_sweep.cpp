// SPDX-License-Identifier: MIT
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sweep {

namespace {

// Reruns a tool once per chosen call number with that call forced to fail, and holds each trace
// against a fault-free one. The reference run has to come first, because its trace bounds the call
// numbers and names the call expected to fail. Each rerun passes the general checks on ending,
// standard error and trace before the caller's own check sees it.
constexpr const char* kForcedMark = " FORCED=1";

// A run takes about a second at most, under the sanitizers too: one that
// takes this long hangs.
constexpr std::chrono::seconds kRunTimeBound{30};

// The parentheses build a std::string first; without them two C strings would be added, which does
// not compile. Fail at call 7 gives "fail@7".
std::string item_of(Fault fault, std::uint64_t k) {
    return name_of(fault) + ("@" + std::to_string(k));
}

// A line of a call that failed, or of a discovery that found nothing.
bool failed_or_found_nothing(const std::string& line) {
    // What counts as failure depends on the call: discovery returns a count and open a handle, so
    // 0 is bad there, while other calls fail with a negative number. An empty result is not taken
    // as failure.
    const std::string result = crtest::result_of(line);
    const std::string call = crtest::call_of(line);
    if (call == "crlink_devices_find") {
        return result == "0" || result == "-1";
    }
    if (call.starts_with("crlink_device_open")) {
        return result == "0";
    }
    return !result.empty() && result[0] == '-';
}

void check_trace(const FaultRun& run) {
    const std::vector<std::string>& trace = run.result.trace;
    const std::vector<std::string>& clean = run.clean->trace;
    ASSERT_GE(trace.size(), run.k) << "the trace stops before the failed call";
    // Written as i + 1 < k so that k = 1 compares nothing; k = 3 compares indexes 0 and 1, leaving
    // index 2 for the forced line.
    for (std::size_t i = 0; i + 1 < run.k; ++i) {
        ASSERT_EQ(trace[i], clean[i]) << "call " << i + 1 << " differs before the fault";
    }
    const std::string& forced = trace[run.k - 1];
    EXPECT_TRUE(forced.ends_with(kForcedMark)) << forced;
    EXPECT_EQ(crtest::call_of(forced), run.call);
    for (std::size_t i = run.k; i < trace.size(); ++i) {
        ASSERT_FALSE(crtest::result_of(trace[i]).empty()) << "line " << i + 1 << ": " << trace[i];
        ASSERT_EQ(trace[i].find(kForcedMark), std::string::npos)
            << "line " << i + 1 << " is marked too: " << trace[i];
        if (run.fault == Fault::Unplug) {
            ASSERT_TRUE(failed_or_found_nothing(trace[i]))
                << "line " << i + 1 << " after the unplug: " << trace[i];
        }
    }
}

} // namespace

const char* name_of(Fault fault) {
    return fault == Fault::Fail ? "fail" : "unplug";
}

crtest::RunResult reference_run(const Scenario& scenario) {
    crtest::TempDir dir;
    crtest::RunOptions opts = scenario.options;
    opts.cwd = dir.path();
    crtest::RunResult r = crtest::run_tool(scenario.tool, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.trace.empty());
    return r;
}

std::vector<std::uint64_t> every_call_but_inside(std::uint64_t calls, std::uint64_t from,
                                                 std::uint64_t to) {
    std::vector<std::uint64_t> ks;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        // With calls = 10, from = 3 and to = 9, this keeps 1, 2, 3, 6, 9 and 10; the 6 is 3 + (9 -
        // 3) / 2.
        if (k <= from || k >= to || k == from + (to - from) / 2) {
            ks.push_back(k);
        }
    }
    return ks;
}

void sweep(const Scenario& scenario, const crtest::RunResult& clean, Fault fault,
           const std::vector<std::uint64_t>& ks,
           const std::function<void(const FaultRun&)>& check) {
    for (const std::uint64_t k : ks) {
        // Call numbers start at 1 and index the clean trace as k - 1, so a number out of range
        // ends the sweep before that access.
        ASSERT_GE(k, 1u);
        ASSERT_LE(k, clean.trace.size());
        const std::string item = item_of(fault, k);
        SCOPED_TRACE(item);
        crtest::TempDir dir;
        crtest::RunOptions opts = scenario.options;
        opts.cwd = dir.path();
        opts.env["CRLINK_FAULTS"] = item;
        opts.timeout = kRunTimeBound;
        FaultRun run{fault,
                     k,
                     crtest::call_of(clean.trace[k - 1]),
                     crtest::run_tool(scenario.tool, opts),
                     dir.path(),
                     &clean};
        const crtest::RunResult& r = run.result;
        // A hang or a signal ends the whole sweep, so the remaining call numbers are not run.
        ASSERT_FALSE(r.timed_out) << "hangs";
        ASSERT_EQ(r.signal, 0) << "killed by a signal";
        EXPECT_EQ(r.err, "");
        check_trace(run);
        check(run);
    }
}

std::string last_result_of(const crtest::RunResult& r, const std::string& call) {
    // Searches from the end because a tool can make the same call twice, as the flash tools do
    // when they read the ID register before and after programming.
    for (auto line = r.trace.rbegin(); line != r.trace.rend(); ++line) {
        if (crtest::call_of(*line) == call) {
            return crtest::result_of(*line);
        }
    }
    return "";
}

std::size_t occurrences(const std::string& s, const std::string& text) {
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace sweep

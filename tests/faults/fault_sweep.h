// SPDX-License-Identifier: MIT
// Fault sweeps: a tool run again and again with CRLINK_FAULTS=fail@K or
// unplug@K, one K at a time, each run checked against the run without
// faults.  The checks that hold for every tool are made here; each tool's
// own come from its test.
#pragma once

#include "tool_runner.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sweep {

enum class Fault {
    Fail,   // fail@K: the K-th call fails
    Unplug, // unplug@K: it fails, and the controllers are gone from then on
};

// "fail" or "unplug", for test names and messages.
const char* name_of(Fault fault);
inline void PrintTo(Fault fault, std::ostream* os) {
    *os << name_of(fault);
}

// One run of a sweep.
struct FaultRun {
    Fault fault;
    std::uint64_t k;                  // the number of the call made to fail, from 1
    std::string call;                 // that call, as the reference run made it
    crtest::RunResult result;         // what the tool did
    std::filesystem::path cwd;        // the folder it ran in (emptied for each run)
    const crtest::RunResult* clean{}; // the reference run, without faults
};

// The tool, its arguments, environment and input; `cwd` is set by the sweep.
struct Scenario {
    std::filesystem::path tool;
    crtest::RunOptions options;
};

// Runs `scenario` without faults: the reference whose trace numbers the
// calls.  Fails the test if that run does not finish cleanly.
crtest::RunResult reference_run(const Scenario& scenario);

// Call numbers 1 to `calls`, but of the calls `from` to `to` (a long burst of
// one command) only the first, the middle and the last.
std::vector<std::uint64_t> every_call_but_inside(std::uint64_t calls, std::uint64_t from,
                                                 std::uint64_t to);

// Runs `scenario` once for each K of `ks` with `fault` at K, each in a new
// empty folder, and checks every run:
//   - it ends by itself, with an exit status, within its time bound;
//   - nothing on standard error (the emulation's complaints, sanitizer
//     reports);
//   - its trace has one complete line per call: the calls before K are the
//     reference run's, line K is the reference's K-th call marked FORCED=1,
//     and no other line is marked;
//   - after an unplug every call fails and a discovery finds nothing.
// Then `check` gets the run for the tool's own invariants.
void sweep(const Scenario& scenario, const crtest::RunResult& clean, Fault fault,
           const std::vector<std::uint64_t>& ks, const std::function<void(const FaultRun&)>& check);

// The result field of the trace line of `call` (the last such line), or ""
// if the run made no such call.
std::string last_result_of(const crtest::RunResult& r, const std::string& call);

// The number of times `text` occurs in `s`.
std::size_t occurrences(const std::string& s, const std::string& text);

} // namespace sweep

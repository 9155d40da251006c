// SPDX-License-Identifier: MIT
// What the CAMAC crate tools are expected to do on an emulated KORVEN.
#pragma once

#include "tool_runner.h"

#include <cstddef>
#include <string>
#include <vector>

namespace camac {

// Calls of a successful start-up: discovery, open, Z, I 1, the pattern write,
// the read, C, I 0, Z and the 100001 burst writes.
constexpr std::size_t kStartupCallCount = 100010;

const std::vector<std::string>& startup_calls();

// Standard output of a successful start-up.
inline const std::string kStartupOut = "\n\n\nTesting data lines.... Done.\n\n";
inline const std::string kOpenFailedOut = "\n\nFailedto Open KORVEN \n\n";

// The calls of a run after its start-up (empty if the run made fewer calls).
std::vector<std::string> calls_after_startup(const crtest::RunResult& r);

// Runs a tool on one emulated KORVEN with the trace on.
crtest::RunResult run_on_korven(const char* tool, const std::string& input = "",
                                const std::string& faults = "",
                                const std::filesystem::path& cwd = {});

} // namespace camac

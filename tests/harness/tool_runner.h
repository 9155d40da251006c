// SPDX-License-Identifier: MIT
// Runs a built tool as a child process on the emulated controllers and
// collects what it did: standard output bytes, exit status and the library
// call trace.
#pragma once

#include "file_helpers.h" // TempDir, read_file, write_file
#include "trace_lines.h"  // call_of, result_of

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace crtest {

struct RunOptions {
    std::vector<std::string> args;             // argv[1..]
    std::map<std::string, std::string> env;    // e.g. {"CRLINK_EMULATE", "korven"}
    std::string input;                         // bytes fed to standard input, then EOF
    std::filesystem::path cwd;                 // empty: the test's current directory
    std::chrono::milliseconds timeout{120000}; // the child is killed after this
    bool trace = true;                         // set CRLINK_TRACE to a temporary file
};

// The emulation's line on standard error when CRLINK_EMULATE is unset.
inline const std::string kEmulationOnlyNotice =
    "crlink: this build drives emulated controllers only, and none is attached; "
    "attach one with CRLINK_EMULATE=korven or CRLINK_EMULATE=taslin\n";

struct RunResult {
    std::string out;                // standard output, byte for byte
    std::string err;                // standard error
    int status = -1;                // exit status, or -1 if it did not exit normally
    int signal = 0;                 // signal that ended it, 0 if none
    bool timed_out = false;         // killed because the time bound passed
    std::vector<std::string> trace; // call lines as written, without line feeds
    std::string trace_header;       // the trace's first line when it is a comment ("# ...")
};

// Runs `tool` with a clean environment (child_environment: no CRLINK_*
// variable but those in opts.env).
RunResult run_tool(const std::filesystem::path& tool, const RunOptions& opts = {});

// The environment run_tool gives a child: PATH, HOME, LANG, LC_ALL and the
// sanitizers' options of the parent unless opts.env sets them, then opts.env, then CRLINK_TRACE
// when `trace_path` is not empty; as "NAME=VALUE" entries.
std::vector<std::string> child_environment(const RunOptions& opts, const std::string& trace_path);

// Reads the trace at `path` into result.trace, its header aside.
void read_trace(const std::filesystem::path& path, RunResult& result);

// All trace lines of a run without their results.
std::vector<std::string> calls(const RunResult& r);

} // namespace crtest

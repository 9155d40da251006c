// Runs a built tool as a child process on the emulated controllers and
// collects what it did: standard output bytes, exit status and the library
// call trace.
#pragma once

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
inline const std::string emulation_only_notice =
    "crlink: this build drives emulated controllers only, and none is attached; "
    "attach one with CRLINK_EMULATE=korven or CRLINK_EMULATE=taslin\n";

struct RunResult {
    std::string out;                // standard output, byte for byte
    std::string err;                // standard error
    int status = -1;                // exit status, or -1 if it did not exit normally
    int signal = 0;                 // signal that ended it, 0 if none
    bool timed_out = false;         // killed because the time bound passed
    std::vector<std::string> trace; // trace lines as written, without line feeds
};

// Runs `tool` with a clean environment (PATH, HOME and LANG of the parent,
// and no CRLINK_* variable but those in opts.env).
RunResult run_tool(const std::filesystem::path& tool, const RunOptions& opts = {});

// A trace line's call: the line without its " -> RESULT FIELDS" ending.
std::string call_of(const std::string& trace_line);

// All trace lines of a run without their results.
std::vector<std::string> calls(const RunResult& r);

// The result of a trace line (the R of "-> R Q=1 X=1"), or an empty string
// when it has none.
std::string result_of(const std::string& trace_line);

// A fresh, empty directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; throws if it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& p, const std::string& bytes);

} // namespace crtest

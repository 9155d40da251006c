// SPDX-License-Identifier: MIT
// The trace file of a whole tool run: never on standard input, output or
// error, a write that fails is reported, once, and a file that is not the
// trace's to overwrite is refused and left byte for byte as it was.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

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

// One file that a run must leave alone although CRLINK_TRACE names it.
struct Refusal {
    const char* name;
    const char* tool;
    const char* controller;        // CRLINK_EMULATE; empty for a replay
    std::vector<std::string> args; // file names relative to the run's folder
    const char* protected_file;    // the file that must stay as it was
    const char* trace_name;        // what CRLINK_TRACE names (another name for it)
    const char* reason;            // of the refusal message
    std::function<void(const std::filesystem::path&)> prepare; // makes the run's folder
};

const char kTaslinFlash[] = TOOL_TASLIN_FLASH;
const char kDaq[] = TOOL_KORVEN_DAQ_2249;
const char kReset[] = TOOL_TASLIN_RESET;
const char kOldTrace[] = "crlink_devices_find -> 0\n";
const char kOwnFile[] = "it is a file that this tool reads or writes itself";

TEST(TraceFile, RefusesAFileThatIsNotItsOwnAndLeavesItAsItWas) {
    const std::string image(256, '\x5a');
    const Refusal cases[] = {
        {"not_a_trace",
         kReset,
         "taslin",
         {},
         "notes.txt",
         "notes.txt",
         "it holds something other than a trace, and is left as it is",
         [](const auto& d) {
             crtest::write_file(d / "notes.txt", "CAMAC_Z is not called here\n");
         }},
        {"data_file", kDaq, "korven", {}, "KORVEN_Data.txt", "KORVEN_Data.txt", kOwnFile, {}},
        {"data_file_by_a_link",
         kDaq,
         "korven",
         {},
         "KORVEN_Data.txt",
         "link",
         kOwnFile,
         [](const auto& d) { std::filesystem::create_symlink("KORVEN_Data.txt", d / "link"); }},
        // A KORVEN fails the TASLIN check, so the tool stops before the image.
        {"flash_image",
         kTaslinFlash,
         "korven",
         {"fw.bin"},
         "fw.bin",
         "fw.bin",
         kOwnFile,
         [&](const auto& d) { crtest::write_file(d / "fw.bin", image); }},
        {"flash_image_by_a_hard_link",
         kTaslinFlash,
         "korven",
         {"fw.bin"},
         "fw.bin",
         "other.bin",
         kOwnFile,
         [&](const auto& d) {
             crtest::write_file(d / "fw.bin", image);
             std::filesystem::create_hard_link(d / "fw.bin", d / "other.bin");
         }},
        // The image does not exist when the trace opens; the trace must not create it.
        {"missing_flash_image",
         kTaslinFlash,
         "korven",
         {"--force", "new.bin"},
         nullptr,
         "new.bin",
         kOwnFile,
         {}},
        {"missing_flash_image_by_a_link",
         kTaslinFlash,
         "korven",
         {"--force", "new.bin"},
         nullptr,
         "link.bin",
         kOwnFile,
         [](const auto& d) { std::filesystem::create_symlink("new.bin", d / "link.bin"); }},
        {"the_recording",
         kReset,
         "",
         {},
         "recording.trace",
         "alias.trace",
         "it is the recording that CRLINK_REPLAY replays",
         [](const auto& d) {
             crtest::write_file(d / "recording.trace", "crlink_devices_find -> 1 SERIALS=VM0001\n"
                                                       "crlink_device_open 0 -> 1\n"
                                                       "crlink_usbfifo_read 512 30 -> -1\n"
                                                       "crlink_device_close -> 0\n");
             std::filesystem::create_symlink("recording.trace", d / "alias.trace");
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        crtest::TempDir dir;
        if (c.prepare) {
            c.prepare(dir.path());
        }
        crtest::RunOptions opts;
        opts.cwd = dir.path();
        opts.args = c.args;
        opts.trace = false;
        if (*c.controller) {
            opts.env["CRLINK_EMULATE"] = c.controller;
        } else {
            opts.env["CRLINK_REPLAY"] = "recording.trace";
        }
        const crtest::RunResult untraced = crtest::run_tool(c.tool, opts);
        const std::filesystem::path kept = dir.path() / (c.protected_file ? c.protected_file : "");
        const std::string before = c.protected_file ? crtest::read_file(kept) : "";

        opts.env["CRLINK_TRACE"] = c.trace_name;
        const crtest::RunResult r = crtest::run_tool(c.tool, opts);
        EXPECT_EQ(r.err, std::string("crlink: refusing trace file \"") + c.trace_name +
                             "\": " + c.reason + "; no trace written\n");
        EXPECT_EQ(r.out, untraced.out) << "the tool goes on untraced";
        EXPECT_EQ(r.status, untraced.status);
        if (c.protected_file) {
            EXPECT_EQ(crtest::read_file(kept), before) << "the file changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / c.trace_name));
        }
    }
}

// A standard stream redirected to the file that CRLINK_TRACE names: the tool
// and the trace would write over each other (or the trace over the input).
TEST(TraceFile, RefusesTheFileOfAStandardStream) {
    const std::string session = "1,0,16\n5\n1,0,0\nx\n";
    struct Case {
        const char* name;
        const char* redirections;
        const char* trace_name;
        std::string file_before; // written before the run
        bool file_is_output;     // the file then holds the tool's output
    };
    const Case cases[] = {
        {"output", "> run.log", "run.log", "", true},
        {"output_appended", ">> run.log", "run.log", kOldTrace, true},
        {"output_as_dev_stdout", "> run.log", "/dev/stdout", "", true},
        {"error", "2> run.log", "run.log", "", false},
        {"input", "< run.log", "run.log", kOldTrace + session, false},
    };
    crtest::RunOptions plain;
    plain.env["CRLINK_EMULATE"] = "korven";
    plain.trace = false;
    plain.input = session;
    const crtest::RunResult untraced = crtest::run_tool(TOOL_KORVEN_DEMO, plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crtest::TempDir dir;
        const auto file = dir.path() / "run.log";
        crtest::write_file(file, c.file_before);
        crtest::RunOptions opts = plain;
        opts.cwd = dir.path();
        opts.env["CRLINK_TRACE"] = c.trace_name;
        opts.args = {"-c", std::string("exec \"$0\" ") + c.redirections, TOOL_KORVEN_DEMO};
        const crtest::RunResult r = crtest::run_tool("/bin/sh", opts);
        const std::string refusal = std::string("crlink: refusing trace file \"") + c.trace_name +
                                    "\": it is the standard input, output or error of this tool; "
                                    "no trace written\n";
        EXPECT_EQ(r.status, 0);
        if (c.file_is_output) {
            EXPECT_EQ(crtest::read_file(file), c.file_before + untraced.out);
            EXPECT_EQ(r.err, refusal);
        } else if (c.file_before.empty()) {
            EXPECT_EQ(crtest::read_file(file), refusal);
        } else {
            EXPECT_EQ(crtest::read_file(file), c.file_before) << "the input changed";
            EXPECT_EQ(r.err, refusal);
        }
    }
}

TEST(TraceFile, ALinkToAFileNotYetMadeGetsTheTraceWhereItPoints) {
    crtest::TempDir dir;
    std::filesystem::create_directory(dir.path() / "traces");
    std::filesystem::create_symlink("traces/today.trace", dir.path() / "latest.trace");
    crtest::RunOptions opts;
    opts.cwd = dir.path();
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_TRACE"] = "latest.trace";
    opts.trace = false;
    const crtest::RunResult r = crtest::run_tool(kReset, opts);
    EXPECT_EQ(r.err, "");
    const std::string trace = crtest::read_file(dir.path() / "traces/today.trace");
    EXPECT_EQ(trace.substr(trace.find('\n') + 1, 40), "crlink_devices_find -> 1 SERIALS=VM0001\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "latest.trace"));
}

TEST(TraceFile, ATraceThatAnotherProcessWritesIsRefusedByItsLock) {
    crtest::TempDir dir;
    const auto trace = dir.path() / "shared.trace";
    crtest::write_file(trace, kOldTrace);
    const int fd = ::open(trace.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_TRACE"] = trace.string();
    opts.trace = false;
    const crtest::RunResult r = crtest::run_tool(kReset, opts);
    ::close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crlink: refusing trace file \"" + trace.string() +
                         "\": another process is writing its trace into it; no trace written\n");
    EXPECT_EQ(crtest::read_file(trace), kOldTrace);
}

TEST(TraceFile, AnOlderTraceIsOverwrittenAndBeginsWithTheHeader) {
    crtest::TempDir dir;
    const auto trace = dir.path() / "old.trace";
    crtest::write_file(trace, std::string(kOldTrace) + "CAMAC_Z -> 0\n");
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_TRACE"] = trace.string();
    opts.trace = false;
    const crtest::RunResult r = crtest::run_tool(kReset, opts);
    EXPECT_EQ(r.err, "");
    crtest::RunResult read;
    crtest::read_trace(trace, read);
    EXPECT_EQ(read.trace_header.rfind("# crlink trace 1 taslin_reset ", 0), 0u)
        << read.trace_header;
    ASSERT_FALSE(read.trace.empty());
    EXPECT_EQ(read.trace.front(), "crlink_devices_find -> 1 SERIALS=VM0001");
    EXPECT_EQ(read.trace.back(), "crlink_device_close -> 0");
}

} // namespace

// SPDX-License-Identifier: MIT
// The trace file of a whole tool run: never on standard input, output or
// error, a write that fails or stalls stops the trace (once, with the run
// going on as untraced), and a file that is not the trace's to overwrite is
// refused and left byte for byte as it was.  Last, the trace file of the
// front layer driven in process.
#include "tool_runner.h"

#include <libcrlink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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
    std::map<std::string, std::string> env = {}; // more variables; DIR: the run's folder
};

const char kTaslinFlash[] = TOOL_TASLIN_FLASH;
const char kDaq[] = TOOL_KORVEN_DAQ_2249;
const char kReset[] = TOOL_TASLIN_RESET;
const char kShimmedReset[] = TOOL_TASLIN_RESET_FILE_SYSTEM_SHIM;
const char kOldTrace[] = "crlink_devices_find -> 0\n";
const char kHeader[] = "# crlink trace 1 taslin_reset 0.9 the emulation\n";
const char kOwnFile[] = "it is a file that this tool reads or writes itself";
const char kNotATrace[] = "it holds something other than a trace, and is left as it is";

TEST(TraceFile, RefusesAFileThatIsNotItsOwnAndLeavesItAsItWas) {
    const std::string image(256, '\x5a');
    const Refusal cases[] = {
        {"not_a_trace",
         kReset,
         "taslin",
         {},
         "notes.txt",
         "notes.txt",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "notes.txt", "CAMAC_Z is not called here\n");
         }},
        // Trace lines without the header: an older trace, or notes that
        // begin like one.
        {"headerless_trace_lines",
         kReset,
         "taslin",
         {},
         "notes.txt",
         "notes.txt",
         "it holds trace lines but no trace header, and is left as it is (remove it to trace "
         "into it)",
         [](const auto& d) { crtest::write_file(d / "notes.txt", "CAMAC_Z -> 0\nthen F9\n"); }},
        // A first line longer than what is read of a file: judged by how it begins.
        {"headerless_trace_with_a_long_first_line",
         kReset,
         "taslin",
         {},
         "old.trace",
         "old.trace",
         "it holds trace lines but no trace header, and is left as it is (remove it to trace "
         "into it)",
         [](const auto& d) {
             crtest::write_file(d / "old.trace", "crlink_bulk_read 8192 100 -> 8192 DATA=" +
                                                     std::string(16384, 'a') + "\n");
         }},
        {"one_byte",
         kReset,
         "taslin",
         {},
         "x.txt",
         "x.txt",
         kNotATrace,
         [](const auto& d) { crtest::write_file(d / "x.txt", "x"); }},
        // Begins like a header, or is one, but is no trace.
        {"notes_titled_like_a_trace",
         kReset,
         "taslin",
         {},
         "notes.txt",
         "notes.txt",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "notes.txt", "# crlink trace notes from the beam test\n"
                                                 "CAMAC_Z -> 0\n");
         }},
        {"whole_header_then_notes",
         kReset,
         "taslin",
         {},
         "notes.txt",
         "notes.txt",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "notes.txt", std::string(kHeader) + "CAMAC_Z -> 0\n"
                                                                        "then the crate died\n");
         }},
        {"header_of_a_later_format",
         kReset,
         "taslin",
         {},
         "new.trace",
         "new.trace",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "new.trace",
                                "# crlink trace 2 taslin_reset 9.0 the emulation\nCAMAC_Z -> 0\n");
         }},
        {"header_cut_short",
         kReset,
         "taslin",
         {},
         "cut.trace",
         "cut.trace",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "cut.trace", "# crlink trace 1 taslin_reset\nCAMAC_Z -> 0\n");
         }},
        {"trace_with_a_nul_in_its_first_bytes",
         kReset,
         "taslin",
         {},
         "hole.trace",
         "hole.trace",
         kNotATrace,
         [](const auto& d) {
             crtest::write_file(d / "hole.trace",
                                std::string(kHeader) + "CAMAC_Z -> 0\n" + std::string(64, '\0'));
         }},
        {"data_file", kDaq, "korven", {}, "KORVEN_Data.txt", "KORVEN_Data.txt", kOwnFile, {}},
        // korven_demo's history, still empty: a trace in it would become the history.
        {"console_history",
         TOOL_KORVEN_DEMO,
         "korven",
         {},
         "state/korven_demo/history",
         "state/korven_demo/history",
         kOwnFile,
         [](const auto& d) {
             std::filesystem::create_directories(d / "state/korven_demo");
             crtest::write_file(d / "state/korven_demo/history", "");
         },
         {{"XDG_STATE_HOME", "DIR/state"}}},
        // A replay's recording is protected too: the tool's own files stay so.
        {"data_file_in_a_replay",
         kDaq,
         "",
         {},
         "KORVEN_Data.txt",
         "KORVEN_Data.txt",
         kOwnFile,
         [](const auto& d) { crtest::write_file(d / "recording.trace", kOldTrace); }},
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
        for (const auto& [name, value] : c.env) {
            opts.env[name] = dir.path().string() + value.substr(value.find("DIR") + 3);
        }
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

// Another process holds the file: a trace that it writes (an exclusive lock)
// or a recording that it replays (a shared one).  Neither is overwritten,
// and a replay does not read a trace that is still being written.
TEST(TraceFile, AFileThatAnotherProcessHoldsIsLeftToIt) {
    struct Case {
        const char* name;
        const char* tool;
        int lock;                               // held by the test during the run
        const char* variable;                   // CRLINK_TRACE or CRLINK_REPLAY
        std::map<std::string, std::string> env; // more variables
        std::string file;                       // the file's bytes before the run
        std::string err;                        // PATH for the file's path
    };
    const std::string refusal = "crlink: refusing trace file \"PATH\": ";
    const Case cases[] = {
        {"trace_being_written",
         kReset,
         LOCK_EX,
         "CRLINK_TRACE",
         {},
         kOldTrace,
         refusal + "another process is writing its trace into it; no trace written\n"},
        {"recording_being_replayed",
         kReset,
         LOCK_SH,
         "CRLINK_TRACE",
         {},
         std::string(kHeader) + kOldTrace,
         refusal + "it is the recording that another process replays; no trace written\n"},
        // Made by another process between this one's look and its own making.
        {"new_trace_made_meanwhile",
         kShimmedReset,
         LOCK_EX,
         "CRLINK_TRACE",
         {{"CRTEST_MADE_MEANWHILE", "PATH"}},
         "",
         refusal + "another process is writing its trace into it; no trace written\n"},
        {"replay_of_a_trace_being_written",
         kReset,
         LOCK_EX,
         "CRLINK_REPLAY",
         {},
         std::string(kHeader) + kOldTrace,
         "crlink: CRLINK_REPLAY: \"PATH\" is a trace that is still being written; no "
         "controller attached\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crtest::TempDir dir;
        const std::string path = (dir.path() / "shared.trace").string();
        const auto with_path = [&](std::string text) {
            for (std::size_t at; (at = text.find("PATH")) != std::string::npos;) {
                text.replace(at, 4, path);
            }
            return text;
        };
        crtest::write_file(path, c.file);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, c.lock | LOCK_NB), 0);
        crtest::RunOptions opts;
        if (std::string(c.variable) == "CRLINK_TRACE") {
            opts.env["CRLINK_EMULATE"] = "taslin";
        }
        opts.env[c.variable] = path;
        for (const auto& [name, value] : c.env) {
            opts.env[name] = with_path(value);
        }
        opts.trace = false;
        const crtest::RunResult r = crtest::run_tool(c.tool, opts);
        ::close(fd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_path(c.err));
        EXPECT_EQ(crtest::read_file(path), c.file);
    }
}

// The file this run has just made, then found locked: another process that
// traces into the same path opened and locked it in between, and its trace
// stays where it is.
TEST(TraceFile, AFileMadeHereButLockedByAnotherIsLeftToIt) {
    crtest::TempDir dir;
    crtest::RunOptions opts;
    opts.cwd = dir.path();
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_TRACE"] = "new.trace";
    opts.env["CRTEST_FLOCK_ERROR"] = "EWOULDBLOCK"; // every lock held by another
    opts.trace = false;
    const crtest::RunResult r = crtest::run_tool(kShimmedReset, opts);
    EXPECT_EQ(r.err, "crlink: refusing trace file \"new.trace\": another process is writing its "
                     "trace into it; no trace written\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "new.trace"))
        << "the other process's trace was removed";
}

// An older trace, longer than the new run: the new trace replaces all of it,
// with nothing of the old one left at its end.  What is read of it ends in
// the middle of a line; so does a trace whose writer was killed.
TEST(TraceFile, AnOlderTraceIsOverwrittenWhole) {
    std::string longer = kHeader;
    for (int i = 0; i < 1000; ++i) {
        longer += "CAMAC_Z -> 0\n";
    }
    const struct {
        const char* name;
        std::string older;
    } cases[] = {
        {"longer_than_what_is_read", longer},
        {"cut_by_a_killed_writer", std::string(kHeader) + "CAMAC_Z -> 0\nCAMAC_read 1 0"},
        {"crlf_and_a_comment",
         "# crlink trace 1 taslin_reset 0.9 /usr/lib/libcrlink.so\r\n# by hand: \x01\r\n"
         "CAMAC_Z -> 0\r\n"},
    };
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.trace = false;
    crtest::TempDir dir;
    const auto fresh = dir.path() / "fresh.trace";
    opts.env["CRLINK_TRACE"] = fresh.string();
    EXPECT_EQ(crtest::run_tool(kReset, opts).err, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto old = dir.path() / (std::string(c.name) + ".trace");
        crtest::write_file(old, c.older);
        opts.env["CRLINK_TRACE"] = old.string();
        const crtest::RunResult r = crtest::run_tool(kReset, opts);
        EXPECT_EQ(r.err, "");
        crtest::RunResult read;
        crtest::read_trace(old, read);
        EXPECT_EQ(read.trace_header.rfind("# crlink trace 1 taslin_reset ", 0), 0u)
            << read.trace_header;
        ASSERT_FALSE(read.trace.empty());
        EXPECT_EQ(read.trace.front(), "crlink_devices_find -> 1 SERIALS=VM0001");
        EXPECT_EQ(crtest::read_file(old), crtest::read_file(fresh));
    }
}

// A trace whose writing fails, stalls or cannot be locked: one line on
// standard error, and the run goes on exactly as an untraced one.  The tool
// runs under bash, which gives it the trace's pipe (/dev/fd/3) or its limits.
TEST(TraceFile, ATraceInTroubleNeverHarmsTheRun) {
    struct Case {
        const char* name;
        const char* tool;
        const char* controller;
        std::vector<std::string> args;
        std::string before; // bash's commands before "exec tool ARGS"
        std::string after;  // and its redirections
        const char* trace;  // CRLINK_TRACE
        std::map<std::string, std::string> env;
        std::string input;
        std::string err;
        bool cut_back; // the trace file holds the run's first lines, whole
    };
    const std::string demo_input = "1,0,16\n5\n1,0,0\nx\n";
    const std::string cannot = "crlink: cannot write trace file \"";
    const Case cases[] = {
        {"pipe_whose_reader_exits_during_a_flash",
         TOOL_KORVEN_FLASH_FAST_CLOCK,
         "korven",
         {"fw.bin"},
         "",
         " 3> >(exec head -c 20000 >/dev/null)",
         "/dev/fd/3",
         {},
         "",
         cannot + "/dev/fd/3\": " + std::strerror(EPIPE) + "; the trace stops here\n",
         false},
        {"reader_that_takes_nothing",
         TOOL_KORVEN_DEMO,
         "korven",
         {},
         "",
         " 3> >(exec sleep 9 >/dev/null 2>&1)",
         "/dev/fd/3",
         {},
         demo_input,
         cannot + "/dev/fd/3\": its reader has taken nothing for 5 seconds; the trace stops "
                  "here\n",
         false},
        {"slow_reader",
         TOOL_KORVEN_DEMO,
         "korven",
         {},
         "",
         " 3> >(sleep 1; exec cat >/dev/null)",
         "/dev/fd/3",
         {},
         demo_input,
         "",
         false},
        {"file_size_limit_during_a_flash",
         TOOL_KORVEN_FLASH_FAST_CLOCK,
         "korven",
         {"fw.bin"},
         "ulimit -f 50;",
         "",
         "t.trace",
         {},
         "",
         cannot + "t.trace\": " + std::strerror(EFBIG) + "; the trace stops here\n",
         true},
        {"fifo_without_a_reader",
         kReset,
         "taslin",
         {},
         "",
         "",
         "fifo",
         {},
         "",
         "crlink: cannot open trace file \"fifo\": it is a FIFO that no process reads; no trace "
         "written\n",
         false},
        {"locks_refused",
         kShimmedReset,
         "taslin",
         {},
         "",
         "",
         "t.trace",
         {{"CRTEST_FLOCK_ERROR", "ENOLCK"}},
         "",
         std::string("crlink: cannot lock trace file \"t.trace\": ") + std::strerror(ENOLCK) +
             "; the trace is written without a lock\n",
         false},
        {"lock_interrupted_for_ever",
         kShimmedReset,
         "taslin",
         {},
         "",
         "",
         "t.trace",
         {{"CRTEST_FLOCK_ERROR", "EINTR"}},
         "",
         std::string("crlink: cannot lock trace file \"t.trace\": ") + std::strerror(EINTR) +
             "; the trace is written without a lock\n",
         false},
    };
    std::string image;
    for (int i = 0; i < 60000; ++i) {
        image += static_cast<char>(i * 7 + i / 256);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crtest::TempDir dir;
        crtest::write_file(dir.path() / "fw.bin", image);
        ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
        crtest::RunOptions opts;
        opts.cwd = dir.path();
        opts.args = c.args;
        opts.env = c.env;
        opts.env["CRLINK_EMULATE"] = c.controller;
        opts.env["CRLINK_TRACE"] = "whole.trace";
        opts.input = c.input;
        opts.trace = false;
        opts.timeout = std::chrono::seconds(30);
        const crtest::RunResult untraced = crtest::run_tool(c.tool, opts);
        opts.env["CRLINK_TRACE"] = c.trace;
        opts.args = {"-c", c.before + " exec \"$0\" \"$@\"" + c.after, c.tool};
        opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
        const crtest::RunResult r = crtest::run_tool("/bin/bash", opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, untraced.out);
        EXPECT_EQ(r.status, untraced.status);
        EXPECT_EQ(r.signal, 0);
        if (c.cut_back) {
            const std::string cut = crtest::read_file(dir.path() / c.trace);
            ASSERT_FALSE(cut.empty());
            EXPECT_EQ(cut.back(), '\n') << "the trace ends in part of a line";
            EXPECT_EQ(crtest::read_file(dir.path() / "whole.trace").rfind(cut, 0), 0u);
        }
    }
}

// The front layer in process: a later discovery whose CRLINK_REPLAY names
// the trace that is open stops the trace, which never writes into the
// recording.
TEST(TraceFile, ADiscoveryThatReplaysTheOpenTraceStopsIt) {
    crtest::TempDir dir;
    const std::string path = (dir.path() / "run.trace").string();
    ::setenv("CRLINK_EMULATE", "taslin", 1);
    ::setenv("CRLINK_TRACE", path.c_str(), 1);
    crlink_device_type devices[CRLINK_MAX_DEVICES]{};
    ASSERT_EQ(crlink_devices_find(devices), 1);
    usb_dev_handle* udev = crlink_device_open(devices[0].usbdev);
    ASSERT_NE(udev, nullptr);
    EXPECT_EQ(crlink_device_close(udev), 0);
    const std::string recorded = crtest::read_file(path);

    ::unsetenv("CRLINK_EMULATE");
    ::setenv("CRLINK_REPLAY", path.c_str(), 1);
    testing::internal::CaptureStderr();
    crlink_devices_find(devices);
    crlink_device_open(devices[0].usbdev);
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("CRLINK_REPLAY");
    ::unsetenv("CRLINK_TRACE");
    EXPECT_EQ(crtest::read_file(path), recorded) << "the trace went on into the recording";
    EXPECT_NE(
        err.find("crlink: refusing trace file \"" + path +
                 "\": it is the recording that CRLINK_REPLAY replays; the trace stops here\n"),
        std::string::npos)
        << err;
}

} // namespace

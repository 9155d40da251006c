// SPDX-License-Identifier: MIT
// The trace file (CRLINK_TRACE).  It is opened at its first line, always on
// a descriptor above 2 (never in place of a closed standard input, output
// or error) and closed across exec.  Every line goes out whole with write(2)
// as the call returns, so a killed process loses none.
//
// A regular file is opened without truncating it and checked first; it is
// refused (one line on standard error; the process goes on untraced) when it
// is the recording of the replay or a file the tool reads or writes itself
// (protected_files.h), when another process's trace holds it (flock), or
// when it holds something other than a trace.  Only then is it truncated and
// the header written.  A FIFO, a terminal or a device is written as it is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace crlink::trace {

class TraceFile {
  public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Selects the file; empty turns tracing off.  A new path is opened (and
    // truncated) at its first line; the same path keeps its file.
    void use_path(const std::string& path);

    bool enabled() const { return on_; }

    // The controller library that the header names (the maker's, or the
    // emulation); used by files opened from now on.
    void set_library(const std::string& library) { library_ = library; }

    // Appends `line`, which ends in a line feed.  A file that cannot be opened or
    // written is reported once on standard error and the trace stops until
    // the path changes, so the file never holds a torn line.
    void write(const std::string& line);

  private:
    bool open_file();
    bool open_regular(int fd, const std::string& created);
    void close_file();
    bool write_all(const std::string& text);
    bool still_unprotected();
    void stop(const char* what, int error, const char* consequence);
    void refuse(const char* reason, const char* consequence);

    std::string path_;
    std::string library_;
    int fd_ = -1;
    bool on_ = false;
    bool regular_ = false;
    std::uint64_t checked_ = 0; // protection_generation() when the file was last checked
    unsigned inherited_ = 0;    // forget_inherited_traces() calls before the path was selected
};

// The program the header of a trace names, from now on; empty: the
// process's own name (program_invocation_short_name), as for the tools.  For
// a program run by an interpreter, which would otherwise name the interpreter.
void set_program_name(std::string_view name);

// In the child of a fork: every trace path selected before the fork is the
// parent's, and this process writes no more line into it (nor opens it); a
// path selected afterwards is traced as usual.
void forget_inherited_traces();

// Whether `first` (the first bytes of a file, up to 8192) is the beginning
// of a trace: empty, the header, or a good call line of a trace written
// before there was a header.
bool begins_like_a_trace(std::string_view first);

} // namespace crlink::trace

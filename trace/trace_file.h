// SPDX-License-Identifier: MIT
// The trace file (CRLINK_TRACE).  It is opened at its first line, always on
// a descriptor above 2 (never in place of a closed standard input, output
// or error) and closed across exec.  Every line goes out whole with write(2)
// as the call returns, so a killed process loses none.
//
// A trace goes only into what can hold one: a regular file on an ordinary
// file system (not one of the kernel's, such as /proc), a pipe or FIFO, a
// terminal, /dev/null or /dev/full; anything else is refused (one line on
// standard error; the process goes on untraced).  A symbolic link that
// another user planted in a folder that others may write to is not
// followed (planted_links.h).  The file is opened without truncating it and
// checked on what was opened.  A regular file is refused when it is the
// recording of the replay or a file the tool reads or writes itself
// (protected_files.h), when another process's trace or replay holds it
// (flock), or when it is neither empty nor a trace (start_of).  Only then
// is it truncated and the header written.  A FIFO, a terminal or one of the
// two devices is written as it is, without blocking: a FIFO that no process
// reads is not opened, and one whose reader takes nothing for a few seconds
// stops the trace.  A write that fails stops the trace (once, on standard
// error), and a regular file is cut back to its last whole line; SIGPIPE
// and SIGXFSZ are held while the trace writes, so that the trace never ends
// the tool.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace crlink {
class OpenedPath;
}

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
    // the path changes; a regular file keeps its whole lines only.
    void write(const std::string& line);

  private:
    bool open_file();
    bool open_regular(crlink::OpenedPath& opened);
    void close_file();
    bool write_all(const std::string& text);
    bool reader_takes_more();
    void fail(const std::string& reason);
    // Whether the open file may take another line: false, with the trace
    // stopped, when a protection added since the last check covers it.
    bool may_still_write();
    void stop(const char* what, int error, const char* consequence);
    void stop(const char* what, const char* reason, const char* consequence);
    void refuse(const char* reason, const char* consequence);

    std::string path_;
    std::string library_;
    int fd_ = -1;
    bool on_ = false;
    bool regular_ = false;
    off_t whole_lines_size_ = 0; // bytes of whole lines written to a regular file
    std::uint64_t checked_ = 0;  // protection_generation() when the file was last checked
    unsigned inherited_ = 0;     // forget_inherited_traces() calls before the path was selected
};

// The program the header of a trace names, from now on; empty: the
// process's own name (program_invocation_short_name), as for the tools.  For
// a program run by an interpreter, which would otherwise name the interpreter.
void set_program_name(std::string_view name);

// In the child of a fork: every trace path selected before the fork is the
// parent's, and this process writes no more line into it (nor opens it); a
// path selected afterwards is traced as usual.
void forget_inherited_traces();

// What a file begins with, judged from `first`, its first bytes (up to
// 8192; fewer only where the file ends): nothing; a trace (a whole header
// that this build reads, then only lines that a trace holds, the last of
// them possibly cut short); a good call line (a trace written before traces
// had a header, or a file that begins like one); or anything else.  Only an
// empty file and a trace are overwritten.
enum class FileStart { Empty, Trace, CallLine, Other };
FileStart start_of(std::string_view first);

} // namespace crlink::trace

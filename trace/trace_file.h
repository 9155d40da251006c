// SPDX-License-Identifier: MIT
// The trace file (CRLINK_TRACE).  It is created afresh at its first line,
// always on a descriptor above 2 (never in place of a closed standard input,
// output or error) and closed across exec.  Every line goes out whole with
// write(2) as the call returns, so a killed process loses none.
#pragma once

#include <string>

namespace crlink::trace {

class TraceFile {
  public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Selects the file; empty turns tracing off.  A new path is opened (and
    // truncated) at its first line; the same path keeps its file.
    void use_path(const std::string& path);

    bool enabled() const { return on_; }

    // Appends `line`, which ends in a line feed.  A file that cannot be opened or
    // written is reported once on standard error and the trace stops until
    // the path changes, so the file never holds a torn line.
    void write(const std::string& line);

  private:
    bool open_file();
    void close_file();
    void stop(const char* what, int error, const char* consequence);

    std::string path_;
    int fd_ = -1;
    bool on_ = false;
};

} // namespace crlink::trace

// The call trace (CRLINK_TRACE): one line per library call, in call order,
// "NAME ARG ... -> RESULT".  The file is created afresh at the first line
// and every line goes out with one write(2), so a killed process loses none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crlink::emu {

// Builds one trace line.
class TraceLine {
  public:
    explicit TraceLine(std::string_view function);
    TraceLine& arg(long long value);
    TraceLine& hex(const unsigned char* bytes, std::size_t count);
    const std::string& finish(long long result);

  private:
    std::string text_;
};

class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Selects the trace file; empty turns tracing off.  A new path is opened
    // (and truncated) at its first line; the same path keeps its file.
    void use_path(const std::string& path);

    bool enabled() const { return !path_.empty() && !failed_; }

    // Writes the finished line; does nothing when tracing is off.
    void write(TraceLine& line, long long result);

  private:
    bool open_file();
    void close_file();

    std::string path_;
    int fd_ = -1;
    bool failed_ = false; // the file could not be opened: trace off until the path changes
};

} // namespace crlink::emu

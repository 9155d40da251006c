// SPDX-License-Identifier: MIT
// Reads a trace line by line, as it comes, in memory as large as its longest
// line: the reader of replay and of crlink-trace-summary.  A line ends at a
// line feed; a carriage return just before it belongs to the line end (a
// CRLF trace reads as an LF one).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

class LineReader {
  public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens the regular file at `path`.  On failure returns false and sets
    // `error` to the reason ("No such file or directory", "Is a directory",
    // "not a regular file").
    bool open(const std::string& path, std::string& error);

    // Reads from `fd` (not closed by the reader), which need not be seekable.
    void use_fd(int fd);

    void close();

    // The status of the file opened by open().
    const struct stat& status() const { return status_; }

    // The descriptor read, -1 if none.
    int fd() const { return fd_; }

    // The next line, without its line end, valid until the next call; false
    // at the end or after a read error (error() then says which).  `complete`
    // is false for a last line that has no line feed.
    bool next(std::string_view& line, bool& complete);

    // The number of the line last returned, from 1; 0 before the first.
    std::size_t line_number() const { return line_; }

    // The errno of a failed read, 0 if none.
    int error() const { return error_; }

    // Back to the first line; false if the file cannot be rewound.
    bool rewind();

  private:
    bool fill();

    int fd_ = -1;
    bool owned_ = false;
    struct stat status_ {};
    std::vector<char> buffer_;
    std::size_t begin_ = 0; // first unread byte in buffer_
    std::size_t end_ = 0;   // end of the bytes read into buffer_
    bool at_end_ = false;   // the file has no more bytes
    std::size_t line_ = 0;
    int error_ = 0;
};

// Whether `line` is a comment line (begins with '#'), which readers skip.
inline bool is_comment(std::string_view line) {
    return !line.empty() && line.front() == '#';
}

// What is wrong with `line`, the first line of a trace, as a header: empty
// when it is no header or a header of the version read here.
std::string check_header(std::string_view line);

} // namespace crlink::trace

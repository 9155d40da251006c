// SPDX-License-Identifier: MIT
// Reads a trace line by line, as it comes, holding one line at a time: the
// reader of replay and of crlink-trace-summary.  A line ends at a line feed;
// a carriage return just before it belongs to the line end (a CRLF trace
// reads as an LF one).
//
// Each byte is checked as it arrives, so that no input makes the reader hold
// more than one trace line: a control character in a call line, or a line
// longer than a trace line can be, is refused at once.  A line holds at most
// kMaxLineHead bytes besides its data, and its data (DATA=) at most the bytes
// that its result says, which is no more than the length its call asks for.
// A comment line may hold control characters, but no NUL: a NUL byte ends
// the reading (what follows it is no text: a hole of a sparse file,
// /dev/zero).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

// The most bytes of a line besides its data: the longest stack, a flash
// block or the serials of a full discovery fit many times over.
inline constexpr std::size_t kMaxLineHead = std::size_t{1} << 20;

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
    // is false for a last line that has no line feed.  A line refused as it
    // came is given up to its first bad byte, with problem() saying what is
    // wrong; the rest of it is skipped, to its line feed, without being held.
    bool next(std::string_view& line, bool& complete);

    // What is wrong with the line last returned, found as its bytes came;
    // empty if nothing was.
    const std::string& problem() const { return problem_; }

    // The reading ended at a NUL byte, before the end of the file.
    bool stopped() const { return stopped_; }

    // The number of the line last returned, from 1; 0 before the first.
    std::size_t line_number() const { return line_; }

    // The errno of a failed read, 0 if none.
    int error() const { return error_; }

    // Back to the first line; false if the file cannot be rewound.
    bool rewind();

  private:
    void start_reading();
    bool fill();
    bool refuse(std::size_t at, std::string problem, std::string_view& line, bool& complete);
    bool skip_rest();

    int fd_ = -1;
    bool owned_ = false;
    struct stat status_ {};
    std::vector<char> buffer_;
    std::size_t begin_ = 0; // first unread byte in buffer_
    std::size_t end_ = 0;   // end of the bytes read into buffer_
    bool at_end_ = false;   // the file has no more bytes
    bool skipping_ = false; // the rest of a refused line is still to skip
    bool stopped_ = false;  // the reading ended at a NUL byte
    std::size_t line_ = 0;
    int error_ = 0;
    std::string problem_;
};

// Whether `line` is a comment line (begins with '#'), which readers skip.
inline bool is_comment(std::string_view line) {
    return !line.empty() && line.front() == '#';
}

// What is wrong with `line`, the first line of a trace, as a header: empty
// when it is no header or a header of the version read here.
std::string check_header(std::string_view line);

} // namespace crlink::trace

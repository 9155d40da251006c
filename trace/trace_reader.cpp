// SPDX-License-Identifier: MIT
#include "trace_reader.h"

#include "line_checker.h"
#include "trace_format.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

// The offset of the first control character (a line feed among them) in
// `bytes`, or `count` if there is none; eight bytes at a time.
std::size_t first_control(const char* bytes, std::size_t count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        // A byte below 0x20, or one that is 0x7f, sets its high bit here.
        const std::uint64_t below = (word - 0x20 * kOnes) & ~word & kHighs;
        const std::uint64_t del = ((word ^ 0x7f * kOnes) - kOnes) & ~(word ^ 0x7f * kOnes) & kHighs;
        if ((below | del) != 0) {
            break;
        }
    }
    while (i < count && !is_control(bytes[i])) {
        ++i;
    }
    return i;
}

} // namespace

LineReader::~LineReader() {
    close();
}

bool LineReader::open(const std::string& path, std::string& error) {
    close();
    // Non-blocking, so that a FIFO without a writer is refused, not waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &status_) != 0 || !S_ISREG(status_.st_mode)) {
        error = S_ISDIR(status_.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return false;
    }
    use_fd(fd);
    owned_ = true;
    return true;
}

void LineReader::use_fd(int fd) {
    close();
    fd_ = fd;
    owned_ = false;
    buffer_.resize(kChunk);
}

void LineReader::close() {
    if (fd_ >= 0 && owned_) {
        ::close(fd_);
    }
    fd_ = -1;
    owned_ = false;
    start_reading();
}

bool LineReader::rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        return false;
    }
    start_reading();
    return true;
}

// Forgets what was read, as before the first line of the file.
void LineReader::start_reading() {
    begin_ = end_ = 0;
    at_end_ = false;
    skipping_ = false;
    stopped_ = false;
    line_ = 0;
    error_ = 0;
    problem_.clear();
}

// Reads more bytes after those not yet returned; false at the end or on error.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) {
        buffer_.resize(buffer_.size() * 2); // a line longer than the buffer
    }
    while (true) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) { // a non-blocking descriptor with no data yet
            usleep(1000);
            continue;
        }
        error_ = got < 0 ? errno : 0;
        at_end_ = true;
        return false;
    }
}

bool LineReader::next(std::string_view& line, bool& complete) {
    problem_.clear();
    if (fd_ < 0 || stopped_ || (skipping_ && !skip_rest())) {
        return false;
    }
    std::size_t at = begin_; // the first byte not checked yet
    std::size_t limit = kMaxLineHead;
    bool data_counted = false;
    while (true) {
        const char* bytes = buffer_.data();
        while (true) {
            at += first_control(bytes + at, end_ - at);
            if (at == end_) {
                break;
            }
            const char c = bytes[at];
            const bool crlf = c == '\r' && at + 1 < end_ && bytes[at + 1] == '\n';
            if (c == '\n' || crlf) {
                line = std::string_view(bytes + begin_, at - begin_);
                begin_ = at + (crlf ? 2 : 1);
                complete = true;
                ++line_;
                return true;
            }
            if (c == '\r' && at + 1 == end_ && !at_end_) {
                break; // the line feed may come with the next read
            }
            if (c != '\0' && bytes[begin_] == '#') {
                ++at; // a comment may hold control characters
                continue;
            }
            return refuse(at, control_character_problem(c), line, complete);
        }
        if (at - begin_ > limit && !data_counted) {
            // Only a read's data may make a line longer than the head.
            data_counted = true;
            limit += data_allowance(std::string_view(bytes + begin_, kMaxLineHead));
        }
        if (at - begin_ > limit) {
            const std::size_t data = limit - kMaxLineHead;
            return refuse(at,
                          "the line is longer than " + std::to_string(kMaxLineHead) + " bytes" +
                              (data == 0 ? ", the most a trace line holds besides its DATA"
                                         : " besides the " + std::to_string(data / 2) +
                                               " bytes of DATA that its result says"),
                          line, complete);
        }
        const std::size_t checked = at - begin_;
        if (at_end_ || !fill()) {
            if (end_ > begin_ && error_ == 0) {
                line = std::string_view(buffer_.data() + begin_, end_ - begin_);
                begin_ = end_;
                complete = false;
                ++line_;
                return true;
            }
            return false;
        }
        at = begin_ + checked; // fill() moved the unread bytes to the front
    }
}

// Gives the line up to `at` as a refused one; its rest is skipped at the
// next call, except after a NUL, which ends the reading.
bool LineReader::refuse(std::size_t at, std::string problem, std::string_view& line,
                        bool& complete) {
    line = std::string_view(buffer_.data() + begin_, at - begin_);
    stopped_ = at < end_ && buffer_[at] == '\0';
    skipping_ = !stopped_;
    begin_ = at;
    complete = true;
    problem_ = std::move(problem);
    ++line_;
    return true;
}

// Drops the bytes up to the next line feed; false if the file ends first.
bool LineReader::skip_rest() {
    while (true) {
        const void* lf = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
        if (lf) {
            begin_ = static_cast<const char*>(lf) - buffer_.data() + 1;
            skipping_ = false;
            return true;
        }
        begin_ = end_ = 0;
        if (at_end_ || !fill()) {
            skipping_ = false;
            return false;
        }
    }
}

std::string check_header(std::string_view line) {
    if (!line.starts_with(kHeaderStart)) {
        return {};
    }
    const std::string_view rest = line.substr(kHeaderStart.size());
    const std::string_view version = rest.substr(0, rest.find(' '));
    if (version == std::to_string(kFormatVersion)) {
        return {};
    }
    return "trace format version \"" + printable(version) + "\"; this build reads version " +
           std::to_string(kFormatVersion);
}

} // namespace crlink::trace

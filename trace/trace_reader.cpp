// SPDX-License-Identifier: MIT
#include "trace_reader.h"

#include "trace_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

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
    begin_ = end_ = 0;
    at_end_ = false;
    line_ = 0;
    error_ = 0;
}

bool LineReader::rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        return false;
    }
    begin_ = end_ = 0;
    at_end_ = false;
    line_ = 0;
    error_ = 0;
    return true;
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
    if (fd_ < 0) {
        return false;
    }
    std::size_t searched = begin_;
    while (true) {
        const void* lf = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
        if (lf) {
            const std::size_t at = static_cast<const char*>(lf) - buffer_.data();
            std::size_t length = at - begin_;
            if (length > 0 && buffer_[at - 1] == '\r') {
                --length;
            }
            line = std::string_view(buffer_.data() + begin_, length);
            begin_ = at + 1;
            complete = true;
            ++line_;
            return true;
        }
        const std::size_t unread = end_ - begin_;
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
        searched = begin_ + unread; // fill() moved the unread bytes to the front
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

/*
 * Composes a trace line in memory and sends it to a file descriptor. A TraceLine starts with the
 * function name and grows through arg() and hex(); Trace::write() ends it with finish(), so a line
 * is written once. use_path() just records the path, and write() opens the file when a line finds
 * no descriptor. A failed open sets failed_, which keeps tracing off until another path is chosen.
 */
#include "trace.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace crlink::emu {

TraceLine::TraceLine(std::string_view function) {
    text_.reserve(64);
    text_.append(function);
}

TraceLine& TraceLine::arg(long long value) {
    // The longest long long has 20 characters with its sign, so to_chars() cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.push_back(' ');
    text_.append(digits, end);
    return *this;
}

TraceLine& TraceLine::hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    text_.push_back(' ');
    for (std::size_t i = 0; i < count; ++i) {
        text_.push_back(digits[bytes[i] >> 4]);
        text_.push_back(digits[bytes[i] & 0xF]);
    }
    return *this;
}

const std::string& TraceLine::finish(long long result) {
    text_.append(" ->");
    arg(result);
    text_.push_back('\n');
    return text_;
}

Trace::~Trace() {
    close_file();
}

void Trace::use_path(const std::string& path) {
    if (path == path_) {
        return;
    }
    close_file();
    path_ = path;
    failed_ = false;
}

bool Trace::open_file() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        std::cerr << "crlink: cannot open trace file \"" << path_ << "\": " << std::strerror(errno)
                  << "; no trace written\n";
        failed_ = true;
        return false;
    }
    return true;
}

void Trace::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void Trace::write(TraceLine& line, long long result) {
    if (!enabled() || (fd_ < 0 && !open_file())) {
        return;
    }
    const std::string& text = line.finish(result);
    const char* data = text.data();
    std::size_t left = text.size();
    // write(2) may take part of the text; the loop sends the rest and repeats a call interrupted
    // by a signal.
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace crlink::emu

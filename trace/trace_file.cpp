// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr int kLowestTraceFd = 3; // above standard input, output and error

} // namespace

TraceFile::~TraceFile() {
    close_file();
}

void TraceFile::use_path(const std::string& path) {
    if (path == path_) {
        return;
    }
    close_file();
    path_ = path;
    on_ = !path_.empty();
}

void TraceFile::stop(const char* what, int error, const char* consequence) {
    std::fprintf(stderr, "crlink: cannot %s trace file \"%s\": %s; %s\n", what, path_.c_str(),
                 std::strerror(error), consequence);
    on_ = false;
    close_file();
}

bool TraceFile::open_file() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && fd < kLowestTraceFd) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestTraceFd);
        const int error = errno;
        ::close(fd);
        fd = moved;
        errno = error;
    }
    if (fd < 0) {
        stop("open", errno, "no trace written");
        return false;
    }
    fd_ = fd;
    return true;
}

void TraceFile::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TraceFile::write(const std::string& line) {
    if (!on_ || (fd_ < 0 && !open_file())) {
        return;
    }
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            stop("write", written < 0 ? errno : EIO, "the trace stops here");
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace crlink::trace

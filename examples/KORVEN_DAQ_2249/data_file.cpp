// SPDX-License-Identifier: MIT
#include "data_file.h"

#include <planted_links.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFirstFreeDescriptor = 3; // above standard input, output and error

int error_or_io() {
    return errno != 0 ? errno : EIO;
}

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;

// Opens `name` for create_data_file; -1 with `reason` on failure.
int open_following_safe_links(const char* name, std::string& reason) {
    const crlink::OpenedPath opened =
        crlink::open_without_planted_links(name, kCreateFlags, kCreateMode);
    if (opened.refused_by) {
        reason = crlink::refused_link_reason(*opened.refused_by);
    } else if (opened.fd < 0) {
        reason = std::strerror(opened.error);
    }
    return opened.fd;
}

} // namespace

std::FILE* create_data_file(const char* name, std::string& reason) {
    int fd = open_following_safe_links(name, reason);
    if (fd < 0) {
        return nullptr;
    }
    if (fd < kFirstFreeDescriptor) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
        const int saved = errno;
        close(fd);
        if (high < 0) {
            reason = std::strerror(saved);
            return nullptr;
        }
        fd = high;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        reason = std::strerror(errno);
        close(fd);
    }
    return file;
}

int write_data_line(std::FILE* file, const char* line) {
    errno = 0;
    if (std::fputs(line, file) < 0 || std::fflush(file) != 0) {
        return error_or_io();
    }
    return 0;
}

int close_data_file(std::FILE* file) {
    errno = 0;
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) {
        return error_or_io();
    }
    return 0;
}

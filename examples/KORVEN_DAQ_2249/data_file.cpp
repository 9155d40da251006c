// SPDX-License-Identifier: MIT
#include "data_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFirstFreeDescriptor = 3; // above standard input, output and error

int error_or_io() {
    return errno != 0 ? errno : EIO;
}

} // namespace

std::FILE* create_data_file(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    if (fd < kFirstFreeDescriptor) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
        const int saved = errno;
        close(fd);
        if (high < 0) {
            errno = saved;
            return nullptr;
        }
        fd = high;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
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

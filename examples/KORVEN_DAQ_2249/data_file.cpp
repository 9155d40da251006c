// SPDX-License-Identifier: MIT
#include "data_file.h"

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

// The folder that holds `name`.
std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Opens `name` for create_data_file; -1 with `reason` on failure.  A link is
// looked at before it is followed: in a sticky folder, a link that belongs
// to this user or to the folder's owner cannot be replaced by another user
// between the look and the open.  Anything else is opened without following
// a link, so that a link planted after the look is not followed either.
int open_following_safe_links(const char* name, std::string& reason) {
    int follow = O_NOFOLLOW;
    struct stat link {};
    if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
        struct stat folder {};
        if (stat(folder_of(name).c_str(), &folder) != 0) {
            reason = std::strerror(errno);
            return -1;
        }
        if (!may_follow_link(folder, link.st_uid, geteuid())) {
            reason = "a symbolic link of another user (uid " + std::to_string(link.st_uid) +
                     ") in a folder that anyone may write to; it is not followed";
            return -1;
        }
        follow = 0;
    }
    const int fd = open(name, kCreateFlags | follow, kCreateMode);
    if (fd < 0) {
        reason = std::strerror(errno);
    }
    return fd;
}

} // namespace

bool may_follow_link(const struct stat& folder, uid_t link_owner, uid_t euid) {
    const bool open_to_all = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !open_to_all || link_owner == euid || link_owner == folder.st_uid;
}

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

// SPDX-License-Identifier: MIT
#include "planted_links.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace crlink {

namespace {

// Links followed and files changed under the open, together: the kernel's
// own limit of links on one path.
constexpr int kMaxSteps = 40;
constexpr std::size_t kMaxLinkText = 65536;

// A descriptor, closed on destruction unless released.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// A name in a folder: where the path, or a link's target, leads.
struct Place {
    Descriptor folder; // opened as a path (O_PATH)
    std::string name;
};

// The folder of `path`, taken relative to the folder `base`, and the name in
// it ("." for a path that ends in a slash); false with errno set.
bool place_of(int base, const std::string& path, Place& place) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Descriptor fd(::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    place.folder = std::move(fd);
    place.name = name.empty() ? "." : name;
    return true;
}

// The links of /proc (/proc/self/fd/1) name open files, not paths: there the
// kernel follows them.  No other user may write to a folder of /proc.
bool kernel_follows_links_in(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The target of the link opened (O_PATH) as `link`; false with errno set.
bool read_link(int link, std::string& target) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t got = ::readlinkat(link, "", text.data(), text.size());
        if (got < 0) {
            return false;
        }
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            target = std::move(text);
            return true;
        }
        if (text.size() >= kMaxLinkText) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(text.size() * 2);
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool may_follow_link(const struct stat& folder, uid_t link_owner, uid_t euid) {
    const bool others_may_write = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !others_may_write || link_owner == euid || link_owner == folder.st_uid;
}

std::string refused_link_reason(uid_t link_owner) {
    return "a symbolic link of another user (uid " + std::to_string(link_owner) +
           ") in a folder that anyone may write to; it is not followed";
}

OpenedPath::~OpenedPath() {
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

OpenedPath::OpenedPath(OpenedPath&& other) noexcept
    : fd(std::exchange(other.fd, -1)), error(other.error), refused_by(other.refused_by),
      created(other.created), status(other.status), folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)) {}

OpenedPath& OpenedPath::operator=(OpenedPath&& other) noexcept {
    std::swap(fd, other.fd);
    error = other.error;
    refused_by = other.refused_by;
    created = other.created;
    status = other.status;
    std::swap(folder_, other.folder_);
    name_ = std::move(other.name_);
    return *this;
}

void OpenedPath::remove_created() {
    if (created && folder_ >= 0) {
        ::unlinkat(folder_, name_.c_str(), 0);
        created = false;
    }
}

OpenedPath open_without_planted_links(const std::string& path, mode_t mode,
                                      const FlagsFor& flags_for) {
    OpenedPath opened;
    const auto failed = [&opened] {
        opened.error = errno;
        return std::move(opened);
    };
    Place place;
    if (!place_of(AT_FDCWD, path, place)) {
        return failed();
    }
    for (int step = 0; step < kMaxSteps; ++step) {
        const int folder = place.folder.get();
        const char* name = place.name.c_str();
        struct stat folder_status {};
        if (::fstat(folder, &folder_status) != 0) {
            return failed();
        }
        const int no_follow = kernel_follows_links_in(folder) ? 0 : O_NOFOLLOW;
        const Descriptor found(::openat(folder, name, O_PATH | O_CLOEXEC | no_follow));
        struct stat status {};
        if (found.get() < 0 ? errno != ENOENT : ::fstat(found.get(), &status) != 0) {
            return failed();
        }
        if (found.get() >= 0 && S_ISLNK(status.st_mode)) {
            if (!may_follow_link(folder_status, status.st_uid, ::geteuid())) {
                opened.refused_by = status.st_uid;
                return opened;
            }
            std::string target;
            Place next;
            if (!read_link(found.get(), target) || !place_of(folder, target, next)) {
                return failed();
            }
            place = std::move(next);
            continue;
        }
        const int flags = flags_for(found.get(), found.get() >= 0 ? &status : nullptr);
        if (flags < 0) {
            return opened;
        }
        Descriptor file;
        if (found.get() < 0) {
            if ((flags & O_CREAT) == 0) {
                errno = ENOENT;
                return failed();
            }
            file = Descriptor(
                ::openat(folder, name, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (file.get() < 0 && errno == EEXIST) {
                continue; // made in between: looked at afresh
            }
        } else {
            file = Descriptor(
                ::openat(folder, name, (flags & ~(O_CREAT | O_TRUNC)) | no_follow | O_CLOEXEC));
            if (file.get() < 0 && (errno == ENOENT || (errno == ELOOP && no_follow != 0))) {
                continue; // removed, or replaced by a link, in between
            }
        }
        if (file.get() < 0 || ::fstat(file.get(), &opened.status) != 0) {
            return failed();
        }
        if (found.get() >= 0 && !same_file(opened.status, status)) {
            continue; // another file put in its place in between
        }
        if ((flags & O_TRUNC) != 0 && S_ISREG(opened.status.st_mode) && opened.status.st_size > 0) {
            if (::ftruncate(file.get(), 0) != 0) {
                return failed();
            }
            opened.status.st_size = 0;
        }
        opened.created = found.get() < 0;
        opened.fd = file.release();
        opened.folder_ = place.folder.release();
        opened.name_ = place.name;
        return opened;
    }
    errno = ELOOP;
    return failed();
}

OpenedPath open_without_planted_links(const std::string& path, int flags, mode_t mode) {
    return open_without_planted_links(path, mode,
                                      [flags](int, const struct stat*) { return flags; });
}

} // namespace crlink

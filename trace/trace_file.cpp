// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include "protected_files.h"
#include "trace_format.h"
#include "trace_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr int kLowestTraceFd = 3;         // above standard input, output and error
constexpr std::size_t kFirstBytes = 8192; // what is read to recognise a trace

#ifdef CRLINK_LIBRARY_NAME
constexpr char kDefaultLibrary[] = CRLINK_LIBRARY_NAME;
#else
constexpr char kDefaultLibrary[] = "";
#endif
#ifdef CRLINK_TOOLS_VERSION
constexpr char kVersion[] = CRLINK_TOOLS_VERSION;
#else
constexpr char kVersion[] = "";
#endif

// `fd` moved above 2 (the original closed), or -1 with errno set.
int above_standard_streams(int fd) {
    if (fd >= 0 && fd < kLowestTraceFd) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestTraceFd);
        const int error = errno;
        ::close(fd);
        errno = error;
        return moved;
    }
    return fd;
}

bool is_trace(int fd) {
    char buffer[kFirstBytes];
    ssize_t got = 0;
    do {
        got = ::pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    return begins_like_a_trace(std::string_view(buffer, static_cast<std::size_t>(got)));
}

// Whether `st` is the regular file behind the tool's standard input, output
// or error: the tool reads or writes it with a descriptor and an offset of its
// own, so a trace in it would overwrite, and be overwritten by, the tool.
bool is_standard_stream(const struct stat& st) {
    for (int fd = 0; fd < kLowestTraceFd; ++fd) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && S_ISREG(stream.st_mode) && stream.st_dev == st.st_dev &&
            stream.st_ino == st.st_ino) {
            return true;
        }
    }
    return false;
}

const char* reason_of(Protection why) {
    return why == Protection::Recording ? "it is the recording that CRLINK_REPLAY replays"
                                        : "it is a file that this tool reads or writes itself";
}

} // namespace

bool begins_like_a_trace(std::string_view first) {
    if (first.empty()) {
        return true;
    }
    const std::size_t lf = first.find('\n');
    std::string_view line = first.substr(0, lf);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.starts_with(kHeaderStart)) {
        return true;
    }
    // A whole first line must be a good call line; one longer than what was
    // read must at least begin like one.
    return lf != std::string_view::npos || first.size() < kFirstBytes
               ? check_line(line, nullptr).empty()
               : looks_like_call_line(line) && line.find(" -> ") != std::string_view::npos;
}

namespace {

std::string program_name;
unsigned forks_forgotten = 0;

} // namespace

void set_program_name(std::string_view name) {
    program_name = name;
}

void forget_inherited_traces() {
    ++forks_forgotten;
}

TraceFile::TraceFile() : library_(kDefaultLibrary) {}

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
    inherited_ = forks_forgotten;
}

void TraceFile::stop(const char* what, int error, const char* consequence) {
    std::fprintf(stderr, "crlink: cannot %s trace file \"%s\": %s; %s\n", what,
                 printable(path_).c_str(), std::strerror(error), consequence);
    on_ = false;
    close_file();
}

void TraceFile::refuse(const char* reason, const char* consequence) {
    std::fprintf(stderr, "crlink: refusing trace file \"%s\": %s; %s\n", printable(path_).c_str(),
                 reason, consequence);
    on_ = false;
    close_file();
}

bool TraceFile::open_file() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO, a terminal or a device: written as it is.
        const int fd = above_standard_streams(
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd < 0) {
            stop("open", errno, "no trace written");
            return false;
        }
        fd_ = fd;
        regular_ = false;
        return true;
    }
    std::string created; // the path of a file made here, to remove on a refusal
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        struct stat link {};
        if (fd >= 0) {
            created = path_;
        } else if (errno == EEXIST && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A symbolic link to a file that does not exist yet: the file is
            // made where the link points, as a shell's > makes it.
            fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
            char* target = fd >= 0 ? ::realpath(path_.c_str(), nullptr) : nullptr;
            if (target) {
                created = target;
                std::free(target);
            }
        }
    }
    fd = above_standard_streams(fd);
    if (fd < 0) {
        stop("open", errno, "no trace written");
        return false;
    }
    return open_regular(fd, created);
}

bool TraceFile::open_regular(int fd, const std::string& created) {
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        stop("open", errno, "no trace written");
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    if (!regular_) {
        return true;
    }
    checked_ = protection_generation();
    const char* refusal = nullptr;
    if (const auto why = protection_of(st)) {
        refusal = reason_of(*why);
    } else if (is_standard_stream(st)) {
        refusal = "it is the standard input, output or error of this tool";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        refusal = "another process is writing its trace into it";
    } else if (st.st_size > 0 && !is_trace(fd)) {
        refusal = "it holds something other than a trace, and is left as it is";
    }
    if (refusal) {
        if (!created.empty()) {
            ::unlink(created.c_str()); // the file was empty and made here
        }
        refuse(refusal, "no trace written");
        return false;
    }
    if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        stop("truncate", errno, "no trace written");
        return false;
    }
    return true;
}

bool TraceFile::still_unprotected() {
    if (!regular_ || checked_ == protection_generation()) {
        return true;
    }
    checked_ = protection_generation();
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        if (const auto why = protection_of(st)) {
            refuse(reason_of(*why), "the trace stops here");
            return false;
        }
    }
    return true;
}

void TraceFile::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TraceFile::write_all(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            stop("write", written < 0 ? errno : EIO, "the trace stops here");
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void TraceFile::write(const std::string& line) {
    if (!on_) {
        return;
    }
    if (inherited_ != forks_forgotten) {
        // The parent's trace: closed here without a word (its lock stays the
        // parent's), and off until another path is selected.
        close_file();
        on_ = false;
        return;
    }
    if (fd_ < 0) {
        const char* program =
            program_name.empty() ? program_invocation_short_name : program_name.c_str();
        if (!open_file() || !write_all(header_line(program, kVersion, library_))) {
            return;
        }
    } else if (!still_unprotected()) {
        return;
    }
    write_all(line);
}

} // namespace crlink::trace

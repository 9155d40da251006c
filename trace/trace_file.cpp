// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include "message_sink.h"
#include "protected_files.h"
#include "trace_format.h"
#include "trace_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr int kLowestTraceFd = 3;         // above standard input, output and error
constexpr std::size_t kFirstBytes = 8192; // what is read to recognise a trace
constexpr int kMaxInterrupts = 100;       // EINTR in a row before a call counts as failed
constexpr int kStallSeconds = 5;          // a reader that takes nothing this long stops the trace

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

// `call()` again while it fails with EINTR, a bounded number of times.
template <class Call> auto interrupted_again(Call&& call) {
    auto result = call();
    for (int tries = 1; result < 0 && errno == EINTR && tries < kMaxInterrupts; ++tries) {
        result = call();
    }
    return result;
}

// What the file at `fd` begins with; Other when it cannot be read.
FileStart start_of_file(int fd) {
    char buffer[kFirstBytes];
    const ssize_t got = interrupted_again([&] { return ::pread(fd, buffer, sizeof buffer, 0); });
    if (got < 0) {
        return FileStart::Other;
    }
    return start_of(std::string_view(buffer, static_cast<std::size_t>(got)));
}

// Whether the file at `fd`, which another process has locked, is the
// recording of a replay (a shared lock), not a trace being written (an
// exclusive one).
bool replay_holds(int fd) {
    if (interrupted_again([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0) {
        return false;
    }
    ::flock(fd, LOCK_UN);
    return true;
}

// SIGPIPE and SIGXFSZ blocked while the trace writes, so that a pipe whose
// reader has gone or a file at the size limit fails the write instead of
// ending the tool.  Only a write that failed with EPIPE or EFBIG raised one
// (raised()): it is taken back before the mask is restored, unless the tool
// itself had the signal blocked, whose pending signals stay its own.  The
// tool's own output meets the signals as before.
class WriteSignalsHeld {
  public:
    WriteSignalsHeld() {
        sigemptyset(&held_);
        sigaddset(&held_, SIGPIPE);
        sigaddset(&held_, SIGXFSZ);
        ::pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~WriteSignalsHeld() {
        if (raised_) {
            take_back_raised();
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

    // A write failed with `error`; EPIPE and EFBIG come with their signal.
    void failed(int error) { raised_ = raised_ || error == EPIPE || error == EFBIG; }

  private:
    void take_back_raised() {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (const int signal : {SIGPIPE, SIGXFSZ}) {
            if (sigismember(&pending, signal) == 1 && sigismember(&before_, signal) != 1) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signal);
                const struct timespec now {};
                interrupted_again([&] { return ::sigtimedwait(&one, nullptr, &now); });
            }
        }
    }

    sigset_t held_;
    sigset_t before_;
    bool raised_ = false;
};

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

FileStart start_of(std::string_view first) {
    if (first.empty()) {
        return FileStart::Empty;
    }
    const std::size_t lf = first.find('\n');
    std::string_view line = first.substr(0, lf);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.starts_with(kHeaderStart)) {
        return FileStart::Header;
    }
    // A whole first line must be a good call line; one longer than what was
    // read must at least begin like one.
    const bool call_line =
        lf != std::string_view::npos || first.size() < kFirstBytes
            ? check_line(line, nullptr).empty()
            : looks_like_call_line(line) && line.find(" -> ") != std::string_view::npos;
    return call_line ? FileStart::CallLine : FileStart::Other;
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
    stop(what, std::strerror(error), consequence);
}

void TraceFile::stop(const char* what, const char* reason, const char* consequence) {
    say(std::string("crlink: cannot ") + what + " trace file \"" + printable(path_) +
        "\": " + reason + "; " + consequence + "\n");
    on_ = false;
    close_file();
}

void TraceFile::refuse(const char* reason, const char* consequence) {
    say("crlink: refusing trace file \"" + printable(path_) + "\": " + reason + "; " + consequence +
        "\n");
    on_ = false;
    close_file();
}

bool TraceFile::open_file() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO, a terminal or a device: written as it is, without
        // blocking, so that neither the open nor a write waits for ever.
        const int fd = above_standard_streams(interrupted_again([&] {
            return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK,
                          0644);
        }));
        if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
            stop("open", "it is a FIFO that no process reads", "no trace written");
            return false;
        }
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
        } else if (errno == EEXIST && ::lstat(path_.c_str(), &link) == 0 &&
                   !S_ISLNK(link.st_mode)) {
            // Another process made it in between: its trace's lock decides.
            fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        } else if (errno == EEXIST && S_ISLNK(link.st_mode)) {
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
    int unlocked = 0; // the errno of a lock that the file system refused
    bool locked_by_another = false;
    if (const auto why = protection_of(st)) {
        refusal = reason_of(*why);
    } else if (is_standard_stream(st)) {
        refusal = "it is the standard input, output or error of this tool";
    } else if (interrupted_again([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            locked_by_another = true;
            refusal = replay_holds(fd) ? "it is the recording that another process replays"
                                       : "another process is writing its trace into it";
        } else {
            unlocked = errno;
        }
    }
    if (!refusal && st.st_size > 0) {
        switch (start_of_file(fd)) {
        case FileStart::Empty:
        case FileStart::Header:
            break;
        case FileStart::CallLine:
            refusal = "it holds trace lines but no trace header, and is left as it is (remove it "
                      "to trace into it)";
            break;
        case FileStart::Other:
            refusal = "it holds something other than a trace, and is left as it is";
            break;
        }
    }
    if (refusal) {
        if (!created.empty() && !locked_by_another) {
            ::unlink(created.c_str()); // the file was empty and made here, and is no one's trace
        }
        refuse(refusal, "no trace written");
        return false;
    }
    if (st.st_size > 0 && interrupted_again([&] { return ::ftruncate(fd, 0); }) != 0) {
        stop("truncate", errno, "no trace written");
        return false;
    }
    whole_ = 0;
    if (unlocked != 0) {
        say("crlink: cannot lock trace file \"" + printable(path_) +
            "\": " + std::strerror(unlocked) + "; the trace is written without a lock\n");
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

// Waits until the descriptor of a FIFO or device takes bytes again; false
// when it took nothing for kStallSeconds.
bool TraceFile::reader_takes_more() {
    struct pollfd out {
        fd_, POLLOUT, 0
    };
    return interrupted_again([&] { return ::poll(&out, 1, kStallSeconds * 1000); }) != 0;
}

bool TraceFile::write_all(const std::string& text) {
    WriteSignalsHeld held;
    const char* data = text.data();
    std::size_t left = text.size();
    int interrupts = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<std::size_t>(written);
            interrupts = 0;
            continue;
        }
        if (written < 0 && errno == EINTR && ++interrupts < kMaxInterrupts) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (reader_takes_more()) {
                continue;
            }
            fail("its reader has taken nothing for " + std::to_string(kStallSeconds) + " seconds");
            return false;
        }
        const int error = written < 0 ? errno : EIO;
        held.failed(error);
        fail(std::strerror(error));
        return false;
    }
    whole_ += static_cast<off_t>(text.size());
    return true;
}

// Stops the trace after a write that failed; a regular file is cut back to
// its last whole line, so that a reader never meets part of a line.
void TraceFile::fail(const std::string& reason) {
    if (regular_ && interrupted_again([&] { return ::ftruncate(fd_, whole_); }) != 0) {
        stop("write", (reason + "; it may end in part of a line").c_str(), "the trace stops here");
        return;
    }
    stop("write", reason.c_str(), "the trace stops here");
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

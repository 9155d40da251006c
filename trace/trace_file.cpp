// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include "line_checker.h"
#include "message_sink.h"
#include "protected_files.h"
#include "trace_format.h"
#include "trace_reader.h"

#include <planted_links.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace crlink::trace {

namespace {

constexpr int kLowestTraceFd = 3;         // above standard input, output and error
constexpr std::size_t kFirstBytes = 8192; // what is read to recognise a trace
constexpr int kMaxInterrupts = 100;       // EINTR in a row before a call counts as failed
constexpr int kStallSeconds = 5;          // a reader that takes nothing this long stops the trace
constexpr mode_t kNewFileMode = 0644;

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

// The file systems through which the kernel shows and takes its settings:
// a write to one of their files does what the file stands for (sets the
// host name, a cgroup's limit), and their sizes say nothing (0 for files
// that hold text).  A regular file on any other file system may hold a
// trace.
struct KernelFileSystem {
    std::uint32_t magic; // statfs's f_type
    const char* name;
};
constexpr KernelFileSystem kKernelFileSystems[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {0x62656570, "configfs"}, // CONFIGFS_MAGIC, which linux/magic.h lacks
    {PSTOREFS_MAGIC, "pstore"},
    {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {RDTGROUP_SUPER_MAGIC, "resctrl"},
    {0x65735543, "fusectl"}, // FUSE_CTL_SUPER_MAGIC
    {0x6e667364, "nfsd"},    // NFSD_MAGIC
};

// The character devices that may hold a trace, by their device numbers:
// the two that take any write, and the terminals.  Serial lines, tapes and
// every other device are refused.
struct CharacterDevices {
    unsigned first_major;
    unsigned last_major;
    unsigned first_minor;
    unsigned last_minor;
};
constexpr unsigned kAnyMinor = ~0U;
constexpr CharacterDevices kTraceDevices[] = {
    {1, 1, 3, 3},             // /dev/null
    {1, 1, 7, 7},             // /dev/full
    {4, 4, 0, 63},            // the virtual consoles /dev/tty0 to /dev/tty63
    {5, 5, 0, 1},             // /dev/tty and /dev/console
    {136, 143, 0, kAnyMinor}, // pseudo-terminals, /dev/pts/N
};

bool may_hold_a_trace(dev_t device) {
    const unsigned major_number = major(device);
    const unsigned minor_number = minor(device);
    return std::any_of(std::begin(kTraceDevices), std::end(kTraceDevices),
                       [&](const CharacterDevices& d) {
                           return major_number >= d.first_major && major_number <= d.last_major &&
                                  minor_number >= d.first_minor && minor_number <= d.last_minor;
                       });
}

// Why the file at `fd` (opened, or only looked at through O_PATH) with
// status `st` may not hold a trace; empty when it may: a regular file on an
// ordinary file system, a pipe or FIFO, a terminal, /dev/null or /dev/full.
// A folder is left to the open, which says "Is a directory".
std::string unfit_for_a_trace(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        struct statfs fs {};
        if (::fstatfs(fd, &fs) != 0) {
            return std::string("its file system is not known (") + std::strerror(errno) + ")";
        }
        for (const KernelFileSystem& kernel : kKernelFileSystems) {
            if (static_cast<std::uint32_t>(fs.f_type) == kernel.magic) {
                return std::string("it is a file of the kernel's ") + kernel.name +
                       " file system, not an ordinary file";
            }
        }
        return {};
    }
    if (S_ISCHR(st.st_mode) && !may_hold_a_trace(st.st_rdev)) {
        return "it is a character device other than a terminal, /dev/null or /dev/full";
    }
    if (S_ISBLK(st.st_mode)) {
        return "it is a block device, not a file, pipe or terminal";
    }
    if (S_ISSOCK(st.st_mode)) {
        return "it is a socket, not a file, pipe or terminal";
    }
    return {};
}

// How the trace opens what it found at its path (`st`; null: nothing yet):
// a regular file to be read as well, so that its first bytes can be looked
// at before it is truncated; anything else as it is, without blocking.
int trace_open_flags(const struct stat* st) {
    if (st == nullptr) {
        return O_RDWR | O_CREAT | O_NOCTTY;
    }
    if (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode)) {
        return O_RDWR | O_NOCTTY;
    }
    return O_WRONLY | O_NONBLOCK | O_NOCTTY;
}

// What check_regular found.
struct RegularCheck {
    const char* refusal = nullptr; // why the file takes no trace; null: it takes one
    bool held_elsewhere = false;   // another process holds the file's lock
    int lock_error = 0;            // the errno of a lock that the file system refused
};

// Why a regular file opened as `fd` with status `st` takes no trace, if it
// does not: the recording or a file of the tool, a standard stream, a file
// that another process holds, or one that is neither empty nor a trace.
// Takes the file's exclusive lock.
RegularCheck check_regular(int fd, const struct stat& st) {
    RegularCheck check;
    if (const auto why = protection_of(st)) {
        check.refusal = reason_of(*why);
        return check;
    }
    if (is_standard_stream(st)) {
        check.refusal = "it is the standard input, output or error of this tool";
        return check;
    }
    if (interrupted_again([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) {
            check.lock_error = errno; // written without a lock
        } else {
            check.held_elsewhere = true;
            check.refusal = replay_holds(fd) ? "it is the recording that another process replays"
                                             : "another process is writing its trace into it";
            return check;
        }
    }
    if (st.st_size > 0) {
        switch (start_of_file(fd)) {
        case FileStart::Empty:
        case FileStart::Trace:
            break;
        case FileStart::CallLine:
            check.refusal =
                "it holds trace lines but no trace header, and is left as it is (remove "
                "it to trace into it)";
            break;
        case FileStart::Other:
            check.refusal = "it holds something other than a trace, and is left as it is";
            break;
        }
    }
    return check;
}

// `line` without the carriage return of a CRLF line end.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Whether `line`, a whole line without its line end, is one that a trace
// may hold: a comment (without a NUL) or a good call line.
bool is_trace_line(std::string_view line) {
    return is_comment(line) ? line.find('\0') == std::string_view::npos
                            : check_line(line, nullptr).empty();
}

// Whether `cut`, a line without its end, may be the beginning of one.
bool may_begin_trace_line(std::string_view cut) {
    if (is_comment(cut)) {
        return cut.find('\0') == std::string_view::npos;
    }
    cut = without_cr(cut); // its line feed may come next
    if (std::any_of(cut.begin(), cut.end(), is_control)) {
        return false;
    }
    return looks_like_call_line(cut) ||
           std::any_of(functions().begin(), functions().end(),
                       [&](const FunctionFormat& f) { return f.name.starts_with(cut); });
}

// Whether `lines`, what follows the header in the first bytes of a file,
// are lines that a trace holds, the last of them possibly cut short (by the
// end of what was read, or by a writer that was killed).
bool holds_only_trace_lines(std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t lf = lines.find('\n');
        if (lf == std::string_view::npos) {
            return may_begin_trace_line(lines);
        }
        if (!is_trace_line(without_cr(lines.substr(0, lf)))) {
            return false;
        }
        lines.remove_prefix(lf + 1);
    }
    return true;
}

} // namespace

FileStart start_of(std::string_view first) {
    if (first.empty()) {
        return FileStart::Empty;
    }
    const std::size_t lf = first.find('\n');
    const std::string_view line = without_cr(first.substr(0, lf));
    if (lf != std::string_view::npos && is_whole_header(line)) {
        return holds_only_trace_lines(first.substr(lf + 1)) ? FileStart::Trace : FileStart::Other;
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

// What is at the path is looked at before it is opened (a device that may
// hold no trace is never opened), then opened without truncating it and
// judged again on what was opened; only then is a regular file truncated.
bool TraceFile::open_file() {
    std::string unfit;
    bool fifo = false;
    crlink::OpenedPath opened = crlink::open_without_planted_links(
        path_, kNewFileMode, [&](int found, const struct stat* st) {
            unfit = st ? unfit_for_a_trace(found, *st) : std::string();
            fifo = st && S_ISFIFO(st->st_mode);
            return unfit.empty() ? trace_open_flags(st) : -1;
        });
    if (opened.refused_by) {
        refuse(crlink::refused_link_reason(*opened.refused_by).c_str(), "no trace written");
        return false;
    }
    if (opened.fd < 0 && unfit.empty()) {
        if (opened.error == ENXIO && fifo) {
            stop("open", "it is a FIFO that no process reads", "no trace written");
        } else {
            stop("open", opened.error, "no trace written");
        }
        return false;
    }
    fd_ = above_standard_streams(opened.fd); // -1 for what was refused unopened
    if (opened.fd >= 0 && fd_ < 0) {
        stop("open", errno, "no trace written");
        return false;
    }
    if (fd_ >= 0) {
        unfit = unfit_for_a_trace(fd_, opened.status); // decided on what was opened
    }
    if (!unfit.empty()) {
        refuse(unfit.c_str(), "no trace written");
        return false;
    }
    regular_ = S_ISREG(opened.status.st_mode);
    return !regular_ || open_regular(opened);
}

// A regular file takes the trace when it is no file of the tool's own, no
// other process holds it and it is empty or a trace; it is then truncated.
bool TraceFile::open_regular(crlink::OpenedPath& opened) {
    const struct stat& st = opened.status;
    checked_ = protection_generation();
    const RegularCheck check = check_regular(fd_, st);
    if (check.refusal) {
        if (opened.created && !check.held_elsewhere) {
            opened.remove_created(); // empty, made here, and no one's trace
        }
        refuse(check.refusal, "no trace written");
        return false;
    }
    if (st.st_size > 0 && interrupted_again([&] { return ::ftruncate(fd_, 0); }) != 0) {
        stop("truncate", errno, "no trace written");
        return false;
    }
    whole_lines_size_ = 0;
    if (check.lock_error != 0) {
        say("crlink: cannot lock trace file \"" + printable(path_) +
            "\": " + std::strerror(check.lock_error) + "; the trace is written without a lock\n");
    }
    return true;
}

bool TraceFile::may_still_write() {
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
    whole_lines_size_ += static_cast<off_t>(text.size());
    return true;
}

// Stops the trace after a write that failed; a regular file is cut back to
// its last whole line, so that a reader never meets part of a line.
void TraceFile::fail(const std::string& reason) {
    if (regular_ && interrupted_again([&] { return ::ftruncate(fd_, whole_lines_size_); }) != 0) {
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
    } else if (!may_still_write()) {
        return;
    }
    write_all(line);
}

} // namespace crlink::trace

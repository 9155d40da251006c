// SPDX-License-Identifier: MIT
#include "history_file.h"

#include <planted_links.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHeader = HistoryFile::kFirstLine;
constexpr int kMaxInterrupts = 100; // EINTR in a row before a call counts as failed

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

std::string because(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

std::string belongs_to(uid_t owner) {
    return "belongs to another user (uid " + std::to_string(owner) + ")";
}

// An open file descriptor, closed (and so unlocked) on destruction.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens the history; -1 with errno set, or with `refused` saying why a
// link planted by another user was not followed (planted_links.h).
int open_file(const std::filesystem::path& path, int flags, std::string& refused, mode_t mode = 0) {
    crlink::OpenedPath opened;
    int tries = 0;
    do {
        opened = crlink::open_without_planted_links(path, flags | O_NOCTTY | O_NONBLOCK, mode);
    } while (opened.fd < 0 && opened.error == EINTR && ++tries < kMaxInterrupts);
    if (opened.refused_by) {
        refused = "is " + crlink::refused_link_reason(*opened.refused_by);
    }
    errno = opened.error;
    return opened.fd;
}

// Waits for the lock; false (errno set) when it cannot be had, or when the
// wait was interrupted kMaxInterrupts times in a row.
bool lock(int fd, int how) {
    for (int tries = 1; ::flock(fd, how) != 0; ++tries) {
        if (errno != EINTR || tries >= kMaxInterrupts) {
            return false;
        }
    }
    return true;
}

// Reads `count` bytes at `offset` into `bytes`; false (errno set) on a read
// error, or with errno 0 when the file ends first (it was cut meanwhile).
bool read_at(int fd, char* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, count, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = 0;
            }
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The lines of a file after its first, found from its end backwards, one
// block read at a time: the history is read where the lines kept are, and
// memory stays bounded by them, whatever the size of the file.
class LinesFromEnd {
  public:
    LinesFromEnd(int fd, off_t size) : fd_(fd), block_start_(size), end_(size) {
        // The feed that ends the file ends its last line.
        off_t feed = 0;
        if (previous_feed(feed) && feed == size - 1) {
            end_ = feed;
        } else {
            index_ = pending_index_; // that feed begins the last line: look at it again
        }
    }

    // The line before the one returned last (at first, the last line), as
    // the offsets of its first byte and of its end; its feed is at start - 1.
    // False when only the first line is left, or when a read failed
    // (failed() then says so, with errno set).
    bool previous(off_t& start, off_t& end) {
        off_t feed = 0;
        if (!previous_feed(feed)) {
            return false;
        }
        start = feed + 1;
        end = end_;
        end_ = feed;
        return true;
    }

    bool failed() const { return failed_; }

  private:
    bool previous_feed(off_t& feed) {
        while (true) {
            while (index_ > 0) {
                if (block_[--index_] == '\n') {
                    pending_index_ = index_ + 1;
                    feed = block_start_ + static_cast<off_t>(index_);
                    return true;
                }
            }
            if (block_start_ == 0) {
                return false;
            }
            const auto count = static_cast<std::size_t>(
                std::min<off_t>(block_start_, static_cast<off_t>(block_.size())));
            block_start_ -= static_cast<off_t>(count);
            if (!read_at(fd_, block_.data(), count, block_start_)) {
                failed_ = true;
                return false;
            }
            index_ = count;
        }
    }

    int fd_;
    off_t block_start_;             // the file offset of block_[0]
    off_t end_;                     // the end of the line before the next one returned
    std::size_t index_ = 0;         // the bytes of block_ not looked at yet: [0, index_)
    std::size_t pending_index_ = 0; // index_ before the feed found last
    std::array<char, 65536> block_{};
    bool failed_ = false;
};

// The errno of a read that failed, EIO for a file that ended too soon.
int read_error() {
    return errno != 0 ? errno : EIO;
}

// Writes all of `bytes` at `offset`; false (errno set) when that failed.
bool write_whole(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
        offset += put;
    }
    return true;
}

// True when `text` begins with the first line of a history file.
bool is_history(std::string_view text) {
    return text.substr(0, kHeader.size()) == kHeader &&
           (text.size() == kHeader.size() || text[kHeader.size()] == '\n');
}

// Whether the file of `fd`, of `size` bytes, begins with the first line of a
// history file (false with errno set when it cannot be read).
bool begins_as_history(int fd, off_t size) {
    std::string head(std::min(static_cast<std::size_t>(size), kHeader.size() + 1), '\0');
    errno = 0;
    return read_at(fd, head.data(), head.size(), 0) && is_history(head);
}

// Why an open file may not be used; empty when it may.  `what` names the use
// ("cannot be read"), for the message of a file of the wrong kind.
std::string unusable(const struct stat& st, const char* what, bool writing) {
    if (S_ISDIR(st.st_mode)) {
        return because(what, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::string(what) + " (not a regular file)";
    }
    if (writing && st.st_uid != ::geteuid()) {
        return belongs_to(st.st_uid);
    }
    return {};
}

// `path` with each symbolic link at its end replaced by what it names, so
// that a link to a history not yet made leads to the folder it is made in.
std::filesystem::path resolve_links(std::filesystem::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) {
            break;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// The owner of `dir`, or of its nearest folder that exists.
std::optional<uid_t> owner_of_nearest(std::filesystem::path dir) {
    while (true) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0) {
            return st.st_uid;
        }
        if (errno != ENOENT || !dir.has_relative_path()) {
            return std::nullopt;
        }
        dir = dir.parent_path();
    }
}

// Creates `dir` and any missing parent, each with mode 0700.
bool make_directories(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Opens the history for writing, creating it (and its folders) when it is
// missing; -1 with `problem` when it cannot be.
int open_for_writing(const std::filesystem::path& path, std::string& problem) {
    std::string refused;
    int fd = open_file(path, O_RDWR, refused);
    if (fd >= 0 || !refused.empty() || errno != ENOENT) {
        if (fd < 0) {
            problem = refused.empty() ? because("cannot be written", errno) : refused;
        }
        return fd;
    }
    const std::filesystem::path dir = resolve_links(path).parent_path();
    if (const auto owner = owner_of_nearest(dir); owner && *owner != ::geteuid()) {
        problem = "cannot be made in a folder of another user (uid " + std::to_string(*owner) + ")";
        return -1;
    }
    if (!make_directories(dir)) {
        problem = because("cannot be written", errno);
        return -1;
    }
    fd = open_file(path, O_RDWR | O_CREAT, refused, 0600);
    if (fd < 0) {
        problem = refused.empty() ? because("cannot be written", errno) : refused;
    }
    return fd;
}

} // namespace

std::string encode_history_line(std::string_view entry) {
    static constexpr char kDigits[] = "01234567";
    std::string line;
    for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (byte > ' ' && byte < 0x7f) {
            line += c;
        } else {
            line += '\\';
            line += kDigits[(byte >> 6) & 7];
            line += kDigits[(byte >> 3) & 7];
            line += kDigits[byte & 7];
        }
    }
    return line;
}

std::string decode_history_line(std::string_view line) {
    std::string entry;
    std::size_t i = 0;
    const auto more = [&] { return i < line.size(); };
    while (more()) {
        const char c = line[i++];
        if (c != '\\' || !more()) {
            entry += c;
            continue;
        }
        char e = line[i++];
        if (is_octal(e)) {
            int value = e - '0';
            for (int digits = 1; digits < 3 && more() && is_octal(line[i]); ++digits) {
                value = value * 8 + (line[i++] - '0');
            }
            entry += static_cast<char>(value & 0xff);
            continue;
        }
        int meta = 0;
        if (e == 'M' && more() && (line[i] == '-' || line[i] == '^')) {
            meta = 0x80;
            e = line[i++];
            if (e == '-') {
                if (more()) {
                    entry += static_cast<char>(static_cast<unsigned char>(line[i++]) | 0x80);
                }
                continue;
            }
        }
        if (e == '^') {
            if (more()) {
                const char x = line[i++];
                entry += static_cast<char>((x == '?' ? 0x7f : (x & 0x1f)) | meta);
            }
            continue;
        }
        switch (e) {
        case 'n':
            entry += '\n';
            break;
        case 't':
            entry += '\t';
            break;
        case 'r':
            entry += '\r';
            break;
        case 'b':
            entry += '\b';
            break;
        case 'a':
            entry += '\a';
            break;
        case 'v':
            entry += '\v';
            break;
        case 'f':
            entry += '\f';
            break;
        case 's':
            entry += ' ';
            break;
        case 'E':
            entry += '\x1b';
            break;
        case '$': // a hidden line feed, which stands for nothing
        case '\n':
            break;
        default:
            entry += e;
            break;
        }
    }
    return entry;
}

bool HistoryFile::load(std::vector<std::string>& entries, std::string& problem,
                       std::size_t most) const {
    entries.clear();
    std::string refused;
    const Descriptor fd(open_file(path_, O_RDONLY, refused));
    if (fd.get() < 0) {
        if (!refused.empty()) {
            problem = refused;
            return false;
        }
        if (errno == ENOENT) {
            return true; // none yet: the first line typed makes it
        }
        problem = because("cannot be read", errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        problem = because("cannot be read", errno);
        return false;
    }
    if (problem = unusable(st, "cannot be read", false); !problem.empty()) {
        return false;
    }
    if (!lock(fd.get(), LOCK_SH) || ::fstat(fd.get(), &st) != 0) {
        problem = because("cannot be read", errno);
        return false;
    }
    if (st.st_size > 0 && !begins_as_history(fd.get(), st.st_size)) {
        // Whatever the file holds is left alone: it is not written either.
        problem =
            errno != 0 ? because("cannot be read", errno) : "cannot be read (not a history file)";
        return false;
    }
    // The last `most` lines after the first, from the last one back; an
    // empty line gives no entry.
    std::vector<std::string> newest_first;
    LinesFromEnd lines(fd.get(), st.st_size);
    off_t start = 0;
    off_t end = 0;
    for (std::size_t read = 0; read < most && lines.previous(start, end); ++read) {
        if (end > start) {
            std::string line(static_cast<std::size_t>(end - start), '\0');
            if (!read_at(fd.get(), line.data(), line.size(), start)) {
                problem = because("cannot be read", read_error());
                return false;
            }
            newest_first.push_back(std::move(line));
        }
    }
    if (lines.failed()) {
        problem = because("cannot be read", read_error());
        return false;
    }
    for (auto line = newest_first.rbegin(); line != newest_first.rend(); ++line) {
        entries.push_back(decode_history_line(*line));
    }
    if (st.st_uid != ::geteuid()) {
        problem = belongs_to(st.st_uid);
        return false;
    }
    return true;
}

bool HistoryFile::append(std::string_view entry, std::string& problem) const {
    const Descriptor fd(open_for_writing(path_, problem));
    if (fd.get() < 0) {
        return false;
    }
    struct stat st {};
    if (!lock(fd.get(), LOCK_EX) || ::fstat(fd.get(), &st) != 0) {
        problem = because("cannot be written", errno);
        return false;
    }
    if (problem = unusable(st, "cannot be written", true); !problem.empty()) {
        return false;
    }
    std::string bytes;
    if (st.st_size == 0) {
        bytes.append(kHeader).append("\n");
    } else {
        std::string head(kHeader.size() + 1, '\0');
        const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (!is_history(head)) {
            problem = "cannot be written (not a history file)";
            return false;
        }
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
            bytes += '\n'; // the last line was cut short: it stays a line of its own
        }
    }
    bytes.append(encode_history_line(entry)).append("\n");
    if (!write_whole(fd.get(), bytes, st.st_size)) {
        problem = because("cannot be written", errno);
        // Nothing of a line that could not be written whole stays behind.
        if (::ftruncate(fd.get(), st.st_size) != 0) {
            problem += "; the file may end in part of a line";
        }
        return false;
    }
    return true;
}

// The file is rewritten in place, its header kept and the lines kept moved
// down to just after it, then cut to its new length, so that its links,
// owner and mode stay as they are.  The lines kept are the last ones of the
// old file, each written below where it was read from:
// a crash while it is written loses none of them, but the file may then hold
// some lines twice and one line broken where the writing stopped, and it
// stays longer than the limit until a console ends again.
bool HistoryFile::trim(std::size_t entries, std::string& problem) const {
    std::string refused;
    const Descriptor fd(open_file(path_, O_RDWR, refused));
    if (fd.get() < 0) {
        return true; // gone, never made, or a planted link: nothing to trim
    }
    struct stat st {};
    if (!lock(fd.get(), LOCK_EX) || ::fstat(fd.get(), &st) != 0 ||
        !unusable(st, "", true).empty() || st.st_size == 0 ||
        !begins_as_history(fd.get(), st.st_size)) {
        return true; // not one that may be written: left as it is
    }
    // Counted from the end: the feed before the first line kept.
    const off_t size = st.st_size;
    const auto header = static_cast<off_t>(kHeader.size());
    LinesFromEnd lines(fd.get(), size);
    off_t start = size;
    for (std::size_t kept = 0; kept < entries; ++kept) {
        off_t line_start = 0;
        off_t line_end = 0;
        if (!lines.previous(line_start, line_end) || line_start - 1 < header) {
            return true; // no more lines than that, or unreadable: left as it is
        }
        start = line_start - 1;
    }
    if (start <= header) {
        return true; // exactly that many
    }
    // The lines kept, from their feed on, move down to just after the
    // header, a block at a time; each block is read before its place is
    // written, and no later block lies below where it is written.
    std::array<char, 65536> block{};
    off_t to = header;
    for (off_t from = start; from < size;) {
        const auto count = static_cast<std::size_t>(
            std::min<off_t>(size - from, static_cast<off_t>(block.size())));
        if (!read_at(fd.get(), block.data(), count, from)) {
            problem = because("cannot be written", read_error());
            return false;
        }
        if (!write_whole(fd.get(), std::string_view(block.data(), count), to)) {
            problem = because("cannot be written", errno);
            return false;
        }
        from += static_cast<off_t>(count);
        to += static_cast<off_t>(count);
    }
    if (::ftruncate(fd.get(), to) != 0) {
        problem = because("cannot be written", errno);
        return false;
    }
    return true;
}

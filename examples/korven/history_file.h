// SPDX-License-Identifier: MIT
// The console's history file, which every korven_demo of a user shares, as a
// shell shares its history with histappend.  Each line is appended as it is
// typed, so a console whose terminal is closed loses nothing, and lines typed
// in two consoles at once are all kept, in the order they were entered.  The
// file is trimmed to its last lines when a console ends.  Every reading and
// writing holds a lock (flock) on the file itself: shared to read, exclusive
// to write.
//
// The file is written where it is, never replaced: a symbolic link is
// followed, a hard link and the file's mode are kept.  A file that the
// process's user does not own, or that is not a history, is never written,
// and nothing is created in a folder that the process's user does not own.
//
// Format (that of libedit's history files, which earlier versions wrote): the
// line "_HiStOrY_V2_", then one line per entry, oldest first, each encoded as
// vis(3) does, so that blanks and other bytes survive (a blank is \040).  It
// is vis(3), not the trace's escaping, so that the files that libedit wrote
// read as they always did.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An entry as one line of the file, without its line feed: bytes from ! to ~
// stay as they are, except the backslash, which becomes two; every other byte
// becomes a backslash and three octal digits.
std::string encode_history_line(std::string_view entry);

// The entry of one line of the file (without its line feed).  Understands
// every escape that vis(3) writes: \\, \ and up to three octal digits, \^C,
// \M-C, \M^C, and the C forms \n, \t, \s and the like.  An unknown escape
// stands for the character after the backslash.
std::string decode_history_line(std::string_view line);

class HistoryFile {
  public:
    static constexpr char kFirstLine[] = "_HiStOrY_V2_";

    explicit HistoryFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Reads the entries of the last `most` lines, oldest first, into
    // `entries` (none when the file does not exist yet; an empty line gives
    // none).  The file is read from its end, so that memory is bounded by the
    // lines kept, however long the file has grown.  Returns true when the
    // file may be written.  When
    // it may not, `problem` says why ("cannot be read (Is a directory)",
    // "belongs to another user (uid 1000)"); the entries of a history that
    // belongs to another user are read all the same.
    bool load(std::vector<std::string>& entries, std::string& problem, std::size_t most) const;

    // Appends `entry` as one line.  A missing file is created with mode 0600,
    // and its missing folders with mode 0700.  On failure returns false,
    // `problem` says why ("cannot be written (No space left on device)"), and
    // the file is as it was.
    bool append(std::string_view entry, std::string& problem) const;

    // Keeps the last `entries` lines, rewriting the file in place when it
    // holds more; read from its end and moved a block at a time.  A file that does not exist, is
    // not a history, or may not be written is left alone.  Returns false, with `problem`, when the
    // rewriting failed.
    bool trim(std::size_t entries, std::string& problem) const;

  private:
    std::filesystem::path path_;
};

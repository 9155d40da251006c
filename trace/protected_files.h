// SPDX-License-Identifier: MIT
// The files of the process that the trace must not be written into: the
// recording of a replay, and the files the tool reads or writes itself
// (crlink_trace_protect.h).  One list for the process, consulted by every
// trace file when it opens and whenever the list has grown since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace crlink::trace {

enum class Protection {
    Recording, // the file CRLINK_REPLAY replays
    ToolFile,  // a file the tool reads or writes itself
};

// Protects the file at `path`, looked up afresh at each check (it may not
// exist yet).
void protect_path(const std::string& path, Protection why);

// Protects the open file whose status is `st` (its device and inode) until
// unprotect() is given the number returned.
std::uint64_t protect_file(const struct stat& st, Protection why);
void unprotect(std::uint64_t protection);

// Why the file whose status is `st` is protected, nullopt if it is not.
std::optional<Protection> protection_of(const struct stat& st);

// Grows by one with each protection, so that an open trace knows when to
// check its file again.
std::uint64_t protection_generation();

} // namespace crlink::trace

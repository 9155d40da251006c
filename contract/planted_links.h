// SPDX-License-Identifier: MIT
// Opening a file by its path without following a symbolic link that another
// user planted.  In a folder that a group or others may write to, any of
// them may put a link under the name that a tool of this user opens,
// pointing at a file of this user's that the tool would then overwrite, or
// rename a link over this user's own between a look at it and the open.  So
// each link on the way is opened as a link (O_PATH) and read through that
// descriptor; in such a folder a link is followed only when it belongs to
// this user or to the folder's owner, as the kernel's fs.protected_symlinks
// has it for sticky world-writable folders.  The file at the end is opened
// relative to its folder without following a link, and checked to be the
// one that was looked at.  In a folder that only its owner may write to,
// every link is followed, as open(2) follows it.
//
// Shared by the call trace, the data file of korven_daq_2249 and the
// console's history.  Only the last component of the path, and of each
// link's target, is looked at; the folders before it are the caller's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace crlink {

// Whether a symbolic link owned by `link_owner` in the folder whose status
// is `folder` may be followed by a process of effective user `euid`.
bool may_follow_link(const struct stat& folder, uid_t link_owner, uid_t euid);

// Why a link owned by `link_owner` is not followed, as the tools say it.
std::string refused_link_reason(uid_t link_owner);

// Says how to open what was found at the end of the path: `found` is a
// descriptor of it (O_PATH, not opened: a device's driver is not called)
// and `status` its status, or -1 and null when nothing is there yet.
// Returns open(2)'s flags, or -1 not to open it (the caller knows why).
using FlagsFor = std::function<int(int found, const struct stat* status)>;

class OpenedPath;
OpenedPath open_without_planted_links(const std::string& path, mode_t mode,
                                      const FlagsFor& flags_for);

// What an open came to.  Holds the folder of the file until destroyed, so
// that a file made by the open can be removed by its name in that folder.
class OpenedPath {
  public:
    OpenedPath() = default;
    ~OpenedPath();
    OpenedPath(OpenedPath&& other) noexcept;
    OpenedPath& operator=(OpenedPath&& other) noexcept;
    OpenedPath(const OpenedPath&) = delete;
    OpenedPath& operator=(const OpenedPath&) = delete;

    int fd = -1;                     // the open file, the caller's to close; -1 if none
    int error = 0;                   // the errno of a failure; 0 for a refusal
    std::optional<uid_t> refused_by; // the owner of a link that was not followed
    bool created = false;            // the open made the file
    struct stat status {};           // of the open file

    // Removes the file that this open made, from the folder it made it in.
    void remove_created();

  private:
    friend OpenedPath open_without_planted_links(const std::string& path, mode_t mode,
                                                 const FlagsFor& flags_for);
    int folder_ = -1;
    std::string name_;
};

// Opens `path` as open(2) would with the flags that `flags_for` gives,
// except for links as above.  O_CREAT makes a missing file with `mode` (and
// sets `created`); O_EXCL is not taken.  O_TRUNC truncates a regular file
// only once it is known to be the one looked at.  O_CLOEXEC is always added.
OpenedPath open_without_planted_links(const std::string& path, mode_t mode,
                                      const FlagsFor& flags_for);

// The same with fixed flags.
OpenedPath open_without_planted_links(const std::string& path, int flags, mode_t mode = 0);

} // namespace crlink

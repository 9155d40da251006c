// SPDX-License-Identifier: MIT
#include "protected_files.h"

#include "crlink_trace_protect.h"

#include <vector>

namespace crlink::trace {

namespace {

// Keeps the process's list of files that must not be traced into, and recognises them by device
// and inode, so that another spelling of a path or a link still matches. Entries made from a path
// are looked up at each check, while entries made from a status keep the numbers they were given.
// The generation rises with each addition and also serves as the new entry's number.
struct Protected {
    std::string path; // empty: known by device and inode alone
    dev_t device = 0;
    ino_t inode = 0;
    Protection why = Protection::ToolFile;
    std::uint64_t number = 0; // the generation that made it
};

struct ProtectedFiles {
    std::vector<Protected> files;
    std::uint64_t generation = 0;
};

// Never destroyed: a replay or trace that is destroyed at exit after it
// still finds the list.
ProtectedFiles& protected_files() {
    static ProtectedFiles* const kList = new ProtectedFiles;
    return *kList;
}

} // namespace

void protect_path(const std::string& path, Protection why) {
    if (path.empty()) {
        return;
    }
    ProtectedFiles& list = protected_files();
    ++list.generation;
    list.files.push_back(Protected{path, 0, 0, why, list.generation});
}

std::uint64_t protect_file(const struct stat& st, Protection why) {
    ProtectedFiles& list = protected_files();
    ++list.generation;
    list.files.push_back(Protected{std::string(), st.st_dev, st.st_ino, why, list.generation});
    return list.generation;
}

void unprotect(std::uint64_t protection) {
    // The generation is not lowered, so a number is not handed out twice; an unknown number
    // removes nothing.
    std::erase_if(protected_files().files,
                  [&](const Protected& p) { return p.number == protection; });
}

std::optional<Protection> protection_of(const struct stat& st) {
    for (const Protected& p : protected_files().files) {
        struct stat now {};
        if (!p.path.empty()) {
            // A path that cannot be looked up now is passed over, but stays listed for later
            // checks.
            if (::stat(p.path.c_str(), &now) != 0) {
                continue;
            }
        } else {
            now.st_dev = p.device;
            now.st_ino = p.inode;
        }
        if (now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            // The earliest matching entry decides the reason when a file is listed twice.
            return p.why;
        }
    }
    return std::nullopt;
}

std::uint64_t protection_generation() {
    return protected_files().generation;
}

} // namespace crlink::trace

extern "C" __attribute__((visibility("default"))) void crlink_trace_protect_file(const char* path) {
    // Null must stop here, before the conversion to std::string; protect_path() drops an empty
    // path.
    if (path) {
        crlink::trace::protect_path(path, crlink::trace::Protection::ToolFile);
    }
}

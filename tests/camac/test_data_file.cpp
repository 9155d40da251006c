// SPDX-License-Identifier: MIT
// The data file's creation: which symbolic links it follows.
#include "data_file.h"
#include "file_helpers.h"

#include <planted_links.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 1000;
constexpr uid_t kFolderOwner = 2000;
constexpr uid_t kOther = 3000;

// In a folder that a group or others may write to, the link's owner
// matters, sticky or not; in one only its owner may write to, it does not.
TEST(DataFileLinks, OnlyALinkOfAnotherUserInASharedFolderIsRefused) {
    const struct {
        const char* name;
        mode_t folder_mode;
        uid_t link_owner;
        bool followed;
    } cases[] = {
        {"another user's link in /tmp", 01777, kOther, false},
        {"own link in /tmp", 01777, kUser, true},
        {"folder owner's link in /tmp", 01777, kFolderOwner, true},
        {"another user's link in a group's lab folder", 02775, kOther, false},
        {"own link in a group's lab folder", 02775, kUser, true},
        {"world-writable but not sticky", 0777, kOther, false},
        {"an ordinary folder", 0755, kOther, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat folder {};
        folder.st_mode = S_IFDIR | c.folder_mode;
        folder.st_uid = kFolderOwner;
        EXPECT_EQ(crlink::may_follow_link(folder, c.link_owner, kUser), c.followed);
    }
}

// As root, so that the link can be given to another user: a planted link is
// refused and its target left as it is; the user's own link is followed.
TEST(DataFileLinks, APlantedLinkInAStickyFolderLeavesItsTargetAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a link to another user";
    }
    crtest::TempDir dir;
    const std::filesystem::path shared = dir.path() / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::filesystem::path target = dir.path() / "precious";
    crtest::write_file(target, "keep me\n");
    const std::filesystem::path link = shared / "KORVEN_Data.txt";
    std::filesystem::create_symlink(target, link);

    ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
    std::string reason;
    EXPECT_EQ(create_data_file(link.c_str(), reason), nullptr);
    EXPECT_EQ(reason, "a symbolic link of another user (uid 3000) in a folder that anyone may "
                      "write to; it is not followed");
    EXPECT_EQ(crtest::read_file(target), "keep me\n");

    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    std::FILE* file = create_data_file(link.c_str(), reason);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(close_data_file(file), 0);
    EXPECT_EQ(crtest::read_file(target), "");
}

} // namespace

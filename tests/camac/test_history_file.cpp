// SPDX-License-Identifier: MIT
// The console's history file on its own: where it is, how its lines are
// encoded, and appending to files that are not as this console left them.
#include "file_helpers.h"
#include "history_file.h"
#include "line_editor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(HistoryFile, PlaceComesFromAbsolutePathsOnly) {
    const struct {
        const char* xdg_state_home;
        const char* home;
        std::filesystem::path expected;
    } cases[] = {
        {"/state", "/home/u", "/state/korven_demo/history"},
        {"state", "/home/u", "/home/u/.local/state/korven_demo/history"},
        {"", "/home/u", "/home/u/.local/state/korven_demo/history"},
        {nullptr, "/home/u", "/home/u/.local/state/korven_demo/history"},
        {nullptr, "home/u", ""},
        {"state", ".", ""},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.xdg_state_home ? k.xdg_state_home : "(unset)") + " " +
                     (k.home ? k.home : "(unset)"));
        EXPECT_EQ(history_file(k.xdg_state_home, k.home), k.expected);
    }
}

// Lines as libedit writes them are read back; every byte survives a line
// written and read again.
TEST(HistoryFile, LinesAreEncodedAsVisDoes) {
    const struct {
        std::string line;
        std::string entry;
    } read_cases[] = {
        {"1,0,16", "1,0,16"},       {"1,0,16\\0400x55", "1,0,16 0x55"},
        {"a\\^Ib\\^?", "a\tb\x7f"}, {"\\\\x", "\\x"},
        {"\\M-a\\M^A", "\xe1\x81"}, {"\\s\\t\\n", " \t\n"},
        {"\\1x\\12x", "\1x\nx"},    {"end\\", "end\\"},
    };
    for (const auto& k : read_cases) {
        EXPECT_EQ(decode_history_line(k.line), k.entry) << k.line;
    }
    EXPECT_EQ(encode_history_line("1,0,16 0x55\t\\"), "1,0,16\\0400x55\\011\\\\");
    std::string every_byte;
    for (int c = 0; c < 256; ++c) {
        every_byte += static_cast<char>(c);
    }
    const std::string line = encode_history_line(every_byte);
    EXPECT_EQ(line.find_first_of(std::string(" \t\n\0", 4)), std::string::npos);
    EXPECT_EQ(decode_history_line(line), every_byte);
}

// A last line cut short (a crash while it was written) stays a line of its
// own; a file that is not a history is never written.
TEST(HistoryFile, AppendOnlyToAHistory) {
    const crtest::TempDir dir;
    const std::filesystem::path cut = dir.path() / "cut";
    crtest::write_file(cut, "_HiStOrY_V2_\n1,0,0\n2,0");
    const std::filesystem::path notes = dir.path() / "notes";
    crtest::write_file(notes, "notes of my own\n");
    const std::filesystem::path header_alone = dir.path() / "header_alone";
    crtest::write_file(header_alone, "_HiStOrY_V2_");
    std::string problem;
    EXPECT_TRUE(HistoryFile(cut).append("3,0,0", problem)) << problem;
    EXPECT_EQ(crtest::read_file(cut), "_HiStOrY_V2_\n1,0,0\n2,0\n3,0,0\n");
    EXPECT_TRUE(HistoryFile(header_alone).append("3,0,0", problem)) << problem;
    EXPECT_EQ(crtest::read_file(header_alone), "_HiStOrY_V2_\n3,0,0\n");
    EXPECT_FALSE(HistoryFile(notes).append("3,0,0", problem));
    EXPECT_EQ(problem, "cannot be written (not a history file)");
    EXPECT_EQ(crtest::read_file(notes), "notes of my own\n");
}

// Lines longer than what is read of the file at a time, and files of many
// such reads.
const std::string kLongLine(100000, 'x');
std::string many_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i) + ",0,0\n";
    }
    return text;
}

// Loading reads the last lines, from the end of the file: an empty line
// gives no entry, a last line cut short is one, and a header alone, with or
// without its line feed, is an empty history.
TEST(HistoryFile, LoadReadsTheLastLines) {
    const struct {
        std::string text;
        std::vector<std::string> entries; // of the last 3 lines
    } cases[] = {
        {"_HiStOrY_V2_", {}},
        {"_HiStOrY_V2_\n", {}},
        {"", {}},
        {"_HiStOrY_V2_\na\n", {"a"}},
        {"_HiStOrY_V2_\na\nb\nc\nd\n", {"b", "c", "d"}},
        {"_HiStOrY_V2_\na\nb\nc\nd", {"b", "c", "d"}},
        {"_HiStOrY_V2_\na\nb\n\nd\n", {"b", "d"}},
        {"_HiStOrY_V2_\n1,0,16\\0400x55\n", {"1,0,16 0x55"}},
        {"_HiStOrY_V2_\n" + kLongLine + "\n" + kLongLine + "y\nz\n",
         {kLongLine, kLongLine + "y", "z"}},
        {"_HiStOrY_V2_\n" + many_lines(100000), {"99997,0,0", "99998,0,0", "99999,0,0"}},
    };
    const crtest::TempDir dir;
    const std::filesystem::path file = dir.path() / "history";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 40));
        crtest::write_file(file, k.text);
        std::vector<std::string> entries = {"left over"};
        std::string problem;
        EXPECT_TRUE(HistoryFile(file).load(entries, problem, 3)) << problem;
        EXPECT_EQ(entries, k.entries);
    }
    crtest::write_file(file, "notes of my own\n");
    std::vector<std::string> entries;
    std::string problem;
    EXPECT_FALSE(HistoryFile(file).load(entries, problem, 3));
    EXPECT_EQ(problem, "cannot be read (not a history file)");
    EXPECT_TRUE(entries.empty());
}

// Trimming keeps the last lines, counting a last line cut short as a line,
// and leaves a file that holds no more, or is not a history, as it was.
TEST(HistoryFile, TrimKeepsTheLastLines) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"_HiStOrY_V2_\na\nb\nc\n", "_HiStOrY_V2_\nb\nc\n"},
        {"_HiStOrY_V2_\na\nb\nc", "_HiStOrY_V2_\nb\nc"},
        {"_HiStOrY_V2_\na\n\nc\n", "_HiStOrY_V2_\n\nc\n"},
        {"_HiStOrY_V2_\nb\nc\n", "_HiStOrY_V2_\nb\nc\n"},
        {"_HiStOrY_V2_\nc", "_HiStOrY_V2_\nc"},
        {"_HiStOrY_V2_", "_HiStOrY_V2_"},
        {"a\nb\nc\nd\n", "a\nb\nc\nd\n"},
        {"_HiStOrY_V2_\n" + kLongLine + "\n" + kLongLine + "y\nz\n",
         "_HiStOrY_V2_\n" + kLongLine + "y\nz\n"},
        {"_HiStOrY_V2_\n" + many_lines(100000), "_HiStOrY_V2_\n99998,0,0\n99999,0,0\n"},
    };
    const crtest::TempDir dir;
    const std::filesystem::path file = dir.path() / "history";
    for (const auto& k : cases) {
        crtest::write_file(file, k.before);
        std::string problem;
        EXPECT_TRUE(HistoryFile(file).trim(2, problem)) << problem;
        EXPECT_EQ(crtest::read_file(file), k.after) << k.before.substr(0, 40);
    }
}

// A write waits for the lock that a reader of another console holds, and
// checks the file once it has the lock: a file that passed to another user
// meanwhile is neither appended to nor trimmed.
TEST(HistoryFile, WritesWaitForTheLockAndLookAtTheFileOnceTheyHaveIt) {
    const std::string history = "_HiStOrY_V2_\na\nb\nc\n";
    const struct {
        const char* name;
        std::function<bool(const HistoryFile&, std::string&)> write;
        std::string written; // by the write when the file stays the user's
    } cases[] = {
        {"append", [](const auto& h, auto& problem) { return h.append("d", problem); },
         history + "d\n"},
        {"trim", [](const auto& h, auto& problem) { return h.trim(1, problem); },
         "_HiStOrY_V2_\nc\n"},
    };
    // Only root can give a file to another user.
    for (const bool given_away : {false, ::geteuid() == 0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (given_away ? ", given away" : ""));
            const crtest::TempDir dir;
            const std::filesystem::path file = dir.path() / "history";
            crtest::write_file(file, history);
            const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(::flock(reader, LOCK_SH), 0);
            std::string problem;
            auto written =
                std::async(std::launch::async, [&] { return c.write(HistoryFile(file), problem); });
            EXPECT_EQ(written.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "written under another console's lock";
            EXPECT_EQ(crtest::read_file(file), history);
            if (given_away) {
                ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
            }
            ::close(reader);
            const bool ok = written.get();
            if (given_away) {
                EXPECT_EQ(crtest::read_file(file), history);
                EXPECT_EQ(ok, c.name == std::string("trim")) << problem; // trim leaves it alone
                EXPECT_EQ(problem, ok ? "" : "belongs to another user (uid 4321)");
            } else {
                EXPECT_TRUE(ok) << problem;
                EXPECT_EQ(crtest::read_file(file), c.written);
            }
        }
    }
}

// A lock that is interrupted again and again fails the write in the end; it
// does not spin for ever.
TEST(HistoryFile, ALockInterruptedForEverFailsTheWrite) {
    const crtest::TempDir dir;
    const std::filesystem::path file = dir.path() / "history";
    crtest::write_file(file, "_HiStOrY_V2_\na\n");
    ::setenv("CRTEST_FLOCK_ERROR", "EINTR", 1);
    std::string problem;
    const bool ok = HistoryFile(file).append("b", problem);
    ::unsetenv("CRTEST_FLOCK_ERROR");
    EXPECT_FALSE(ok);
    EXPECT_EQ(problem, std::string("cannot be written (") + std::strerror(EINTR) + ")");
    EXPECT_EQ(crtest::read_file(file), "_HiStOrY_V2_\na\n");
}

} // namespace

// SPDX-License-Identifier: MIT
// korven_daq_2249 after the start-up: the set-up calls, the data file and the
// drain of the controller's data.
#include "camac_expect.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHeader = "KORVEN test data file \n";
const std::string kBulkRead = "crlink_bulk_read 8192 100";

const std::vector<std::string> kSetupCalls = {
    "crlink_stack_write 2 14 1538 1570 1602 1634 1666 1698 1730 1762 1794 1826 1858 1890 16 65535",
    "CAMAC_write 25 9 16 0",
    "CAMAC_write 25 2 16 6553600",
    "CAMAC_read 3 0 26",
    "CAMAC_write 25 1 16 0",
    "CAMAC_read 3 0 9",
    "crlink_register_write 1 1",
    "crlink_register_write 1 0",
};

class Daq2249 : public ::testing::Test {
  protected:
    crtest::RunResult run(const std::string& faults = "") {
        return camac::run_on_korven(TOOL_KORVEN_DAQ_2249, "", faults, dir_.path());
    }
    std::string data_file() const { return crtest::read_file(dir_.path() / "KORVEN_Data.txt"); }

    // Checks the set-up calls and returns the calls that follow them.
    static std::vector<std::string> drain_calls(const crtest::RunResult& r) {
        std::vector<std::string> after = camac::calls_after_startup(r);
        EXPECT_GE(after.size(), kSetupCalls.size());
        if (after.size() < kSetupCalls.size()) {
            return {};
        }
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + kSetupCalls.size()),
                  kSetupCalls);
        return {after.begin() + kSetupCalls.size(), after.end()};
    }

    crtest::TempDir dir_;
};

TEST_F(Daq2249, SetsUpTheAdcAndDrainsTheEmulatedEvents) {
    crtest::write_file(dir_.path() / "KORVEN_Data.txt", std::string(5000, 'z') + "\n");
    crtest::RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, camac::kStartupOut);
    EXPECT_EQ(data_file(), kHeader);

    // One acquisition of 1000 events of 13 words is 52000 bytes: the
    // emulation hands them out as six reads of 8192 and one of 2848, and the
    // next read finds the buffer empty.
    EXPECT_EQ(drain_calls(r), std::vector<std::string>(8, kBulkRead));
    std::vector<std::string> results;
    for (std::size_t k = r.trace.size() - std::min<std::size_t>(8, r.trace.size());
         k < r.trace.size(); ++k) {
        results.push_back(crtest::result_of(r.trace[k]));
    }
    EXPECT_EQ(results, (std::vector<std::string>{"8192", "8192", "8192", "8192", "8192", "8192",
                                                 "2848", "0"}));
}

struct Drain {
    const char* name;
    const char* faults;
    std::size_t reads;
};

TEST_F(Daq2249, DrainStopsOnTheFirstEmptyReadOrAfter101) {
    const Drain drains[] = {
        {"FirstReadEmpty", "bulk=0", 1},
        {"FirstReadFails", "bulk=-1", 1},
        {"FiveThenEmpty", "bulk=8192/8192/8192/8192/8192/0", 6},
        {"AlwaysData", "bulk=8192*", 101},
    };
    for (const Drain& d : drains) {
        SCOPED_TRACE(d.name);
        crtest::RunResult r = run(d.faults);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, camac::kStartupOut);
        EXPECT_EQ(drain_calls(r), std::vector<std::string>(d.reads, kBulkRead));
        EXPECT_EQ(data_file(), kHeader);
    }
}

TEST_F(Daq2249, FailingControllerChangesNothing) {
    crtest::RunResult r = run("camac,bulk=0");
    EXPECT_EQ(drain_calls(r), std::vector<std::string>(1, kBulkRead));
    EXPECT_EQ(data_file(), kHeader);
}

TEST_F(Daq2249, NeverClosesTheController) {
    for (const char* faults : {"", "open", "bulk=8192*"}) {
        SCOPED_TRACE(faults);
        std::vector<std::string> c = crtest::calls(run(faults));
        EXPECT_EQ(std::count(c.begin(), c.end(), "crlink_device_close"), 0);
    }
}

// Arguments that are no option are ignored: a lone "-", and everything after
// "--", even what looks like an option.
TEST_F(Daq2249, ArgumentsChangeNothing) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.env["CRLINK_FAULTS"] = "bulk=8192/0";
    opts.cwd = dir_.path();
    opts.args = {"extra", "-", "--", "--force", "--helpme"};
    crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DAQ_2249, opts);
    EXPECT_EQ(r.out, camac::kStartupOut);
    EXPECT_EQ(drain_calls(r), std::vector<std::string>(2, kBulkRead));
}

// The header write and the close are checked: a data file on a full device
// is reported by its name, and the acquisition runs as always.
TEST_F(Daq2249, DataFileOnAFullDeviceIsReported) {
    std::filesystem::create_symlink("/dev/full", dir_.path() / "KORVEN_Data.txt");
    crtest::RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, camac::kStartupOut +
                         "\n\nUnable to write KORVEN_Data.txt: No space left on device\n\n");
    EXPECT_EQ(drain_calls(r), std::vector<std::string>(8, kBulkRead));
}

// With standard output closed the data file must not take its descriptor:
// the messages would land in the file.  They are lost, and that is reported.
// (No trace here: a trace file could take the descriptor instead.)
TEST_F(Daq2249, ClosedStandardOutputStaysOutOfTheDataFile) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.cwd = dir_.path();
    opts.trace = false;
    opts.args = {"-c", "exec \"$0\" \"$@\" >&-", TOOL_KORVEN_DAQ_2249};
    crtest::RunResult r = crtest::run_tool("/bin/sh", opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "korven_daq_2249: standard output: Bad file descriptor\n");
    EXPECT_EQ(data_file(), kHeader);
}

TEST_F(Daq2249, DataFileThatCannotBeCreatedStopsBeforeTheController) {
    std::filesystem::create_directory(dir_.path() / "KORVEN_Data.txt");
    crtest::RunResult r = run();
    EXPECT_EQ(r.out, "\n\nUnable to create KORVEN_Data.txt \n\n");
    EXPECT_EQ(r.err, "korven_daq_2249: KORVEN_Data.txt: Is a directory\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.trace.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "KORVEN_Data.txt"));
}

// Run as root in a folder anyone may write to (/tmp), the tool does not
// follow a KORVEN_Data.txt link that another user planted there, even where
// the kernel's fs.protected_symlinks is off.
TEST_F(Daq2249, APlantedDataFileLinkIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a link to another user";
    }
    constexpr uid_t kOther = 12345;
    ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
    crtest::TempDir elsewhere;
    const std::filesystem::path target = elsewhere.path() / "precious";
    crtest::write_file(target, "keep me\n");
    const std::filesystem::path link = dir_.path() / "KORVEN_Data.txt";
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);

    crtest::RunResult r = run();
    EXPECT_EQ(r.out, "\n\nUnable to create KORVEN_Data.txt \n\n");
    EXPECT_EQ(r.err,
              "korven_daq_2249: KORVEN_Data.txt: a symbolic link of another user (uid 12345) "
              "in a folder that anyone may write to; it is not followed\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.trace.empty());
    EXPECT_EQ(crtest::read_file(target), "keep me\n");
}

} // namespace

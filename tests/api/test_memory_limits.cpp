// SPDX-License-Identifier: MIT
// The C API when memory runs out: no C++ exception leaves an entry point,
// the emulated flash takes its memory when the controller is opened, and a
// traced read whose data the trace cannot hold keeps its result.  Each case
// runs in a child process whose address space is limited (RLIMIT_AS) to a
// little more than it already uses.
#include "emulator.h"

#include <address_sanitizer.h>
#include <file_helpers.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace crtest {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The address space this process has mapped, in bytes.
std::size_t mapped_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `checks` in a child process; `limit` (called there) limits its
// address space to what it maps then and `margin` bytes more.  Standard
// error of the child goes to `err`.  Fails if a check failed there or the
// child did not exit normally (an exception that ended it: std::terminate).
void in_child(const std::function<void(const std::function<void(std::size_t)>& limit)>& checks,
              const std::filesystem::path& err) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
        }
        checks([](std::size_t margin) {
            const auto bytes = static_cast<rlim_t>(mapped_bytes() + margin);
            const struct rlimit limit { bytes, RLIM_INFINITY };
            ::setrlimit(RLIMIT_AS, &limit);
        });
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status)
                ? "the child was ended by signal " + std::to_string(WTERMSIG(status))
                : std::string("a check failed in the child"))
        << "; its standard error:\n"
        << read_file(err);
}

class MemoryLimits : public Emulator {
  protected:
    void SetUp() override {
        if (kAddressSanitizer) {
            GTEST_SKIP() << "AddressSanitizer reserves more address space than these limits";
        }
        Emulator::SetUp();
    }
    TempDir dir;
    std::filesystem::path err = dir.path() / "stderr.txt";
};

// The flash of an open controller takes no more memory: a whole image is
// programmed and booted under a limit that the image would not fit in.
TEST_F(MemoryLimits, FlashProgrammingNeedsNoMemoryAfterTheOpen) {
    in_child(
        [this](const auto& limit) {
            ASSERT_NE(attach("korven"), nullptr);
            std::array<unsigned char, 256> block{};
            limit(64 * 1024);
            int failed = 0;
            for (int i = 0; i < 1024; ++i) {
                block[0] = static_cast<unsigned char>(i);
                failed += crlink_flashblock_program(udev, block.data()) != 0 ? 1 : 0;
            }
            EXPECT_EQ(failed, 0);
            EXPECT_EQ(crlink_flashblock_program(udev, block.data()), -1) << "the flash is full";
            EXPECT_EQ(crlink_reset_toggle(udev), 0);
            long id = 0;
            EXPECT_EQ(CAMAC_register_read(udev, 0, &id), 0);
        },
        err);
}

// An open whose controller's memory cannot be had fails as an open does, with
// a null handle; once the memory is there, the same controller opens.
TEST_F(MemoryLimits, AnOpenWithoutMemoryFailsWithANullHandle) {
    in_child(
        [this](const auto& limit) {
            ASSERT_EQ(discover("korven:M000001"), 1);
            limit(0);
            EXPECT_EQ(crlink_device_open(devices[0].usbdev), nullptr);
            const struct rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &unlimited), 0);
            udev = crlink_device_open(devices[0].usbdev);
            EXPECT_NE(udev, nullptr);
        },
        err);
}

// A traced read whose data the trace has no memory for returns what the
// controller delivered; its line says DATA=unrecorded, said once, and a
// replay of the trace says that the data was not recorded.
TEST_F(MemoryLimits, AReadWhoseDataTheTraceCannotHoldKeepsItsResult) {
    const std::filesystem::path trace = dir.path() / "trace.txt";
    constexpr int kLength = 32 * 1024 * 1024; // its line takes 64 MiB
    in_child(
        [&](const auto& limit) {
            setenv("CRLINK_TRACE", trace.c_str(), 1);
            ASSERT_NE(attach("korven", "bulk=" + std::to_string(kLength) + "/" +
                                           std::to_string(kLength) + "/4"),
                      nullptr);
            std::vector<unsigned char> buffer(kLength);
            limit(16 * kMiB);
            EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), kLength, 100), kLength);
            EXPECT_EQ(buffer[kLength - 1], 0xA5) << "the data was delivered";
            EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), kLength, 100), kLength);
            EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), kLength, 100), 4);
        },
        err);
    std::istringstream lines(read_file(trace));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#")) {
            calls.push_back(line);
        }
    }
    const std::string unrecorded = "crlink_bulk_read 33554432 100 -> 33554432 DATA=unrecorded";
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2], unrecorded);
    EXPECT_EQ(calls[3], unrecorded);
    EXPECT_EQ(calls[4], "crlink_bulk_read 33554432 100 -> 4 DATA=a5a5a5a5");
    EXPECT_EQ(read_file(err), "crlink: trace: no memory for the 33554432 bytes of DATA of a "
                              "crlink_bulk_read line; it says DATA=unrecorded instead, as does "
                              "any such line after it\n");

    // The replay answers up to that line, and there says why it stops.
    in_child(
        [&](const auto&) {
            unsetenv("CRLINK_TRACE");
            setenv("CRLINK_REPLAY", trace.c_str(), 1);
            ASSERT_EQ(crlink_devices_find(devices), 1);
            udev = crlink_device_open(devices[0].usbdev);
            ASSERT_NE(udev, nullptr);
            std::vector<unsigned char> buffer(kLength);
            EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), kLength, 100), -1);
            unsetenv("CRLINK_REPLAY");
        },
        err);
    EXPECT_EQ(read_file(err), "crlink: replay: line 4: recorded " + unrecorded +
                                  " (its data was not recorded, the trace had no memory for "
                                  "it), called crlink_bulk_read 33554432 100\n");
}

} // namespace
} // namespace crtest

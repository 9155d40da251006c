// SPDX-License-Identifier: MIT
// The children that the tests start begin as a shell starts a program: with
// SIGPIPE at its default disposition, although the test process ignores it,
// and with no signal blocked.  Each runner is asked for the kernel's view of
// its child: /proc/self/status as cat prints it.
#include "live_process.h"
#include "terminal_session.h"
#include "tool_runner.h"

#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::filesystem::path kCat = "/bin/cat";
const std::vector<std::string> kStatus{"/proc/self/status"};

// The signal mask of a "Name:\tHEX" line of /proc/PID/status; throws if the
// line is missing.
std::uint64_t mask(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":\t");
    if (at == std::string::npos) {
        throw std::runtime_error("no " + name + " in " + status);
    }
    return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

void expect_default_signals(const std::string& status) {
    constexpr std::uint64_t kPipe = std::uint64_t{1} << (SIGPIPE - 1);
    EXPECT_EQ(mask(status, "SigIgn") & kPipe, 0U) << status;
    EXPECT_EQ(mask(status, "SigBlk"), 0U) << status;
}

TEST(ChildProcess, EveryRunnerGivesTheDefaultSignals) {
    // The test process ignores SIGPIPE, and blocks a signal, before each start.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, nullptr), 0);
    std::signal(SIGPIPE, SIG_IGN);
    {
        SCOPED_TRACE("run_tool");
        crtest::RunOptions opts;
        opts.args = kStatus;
        opts.trace = false;
        const crtest::RunResult r = crtest::run_tool(kCat, opts);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_default_signals(r.out);
    }
    {
        SCOPED_TRACE("LiveProcess");
        crtest::LiveProcess p(kCat, kStatus, {}, {});
        expect_default_signals(p.read_until("SigCgt", std::chrono::seconds(20)));
    }
    {
        SCOPED_TRACE("TerminalSession");
        crtest::RunOptions opts;
        opts.args = kStatus;
        opts.trace = false;
        opts.timeout = std::chrono::seconds(20);
        crtest::TerminalSession t(kCat, opts);
        const crtest::RunResult r = t.finish();
        ASSERT_EQ(r.status, 0) << r.err;
        expect_default_signals(r.out);
    }
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

} // namespace

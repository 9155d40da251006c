// SPDX-License-Identifier: MIT
#include "live_process.h"

#include "child_process.h"
#include "tool_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace crtest {

// Runs a tool whose output can be read before it ends. The constructor starts the child with a
// pipe as its standard output, and read_until gathers that output in out_ across calls. running
// and the destructor share reaped_, so a child is reaped once and its pid is not killed
// afterwards.
LiveProcess::LiveProcess(const std::filesystem::path& tool, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::filesystem::path& cwd) {
    RunOptions opts;
    opts.env = env;
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) {
        throw std::runtime_error("cannot open /dev/null");
    }
    pid_ = start_child(tool, args, child_environment(opts, ""), cwd,
                       {null_in, out_pipe[1], STDERR_FILENO});
    // The child has its own copies. If the parent kept the write end open, read_until would never
    // see the end of the pipe.
    close(null_in);
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
}

LiveProcess::~LiveProcess() {
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
    if (!reaped_) {
        kill_child(pid_);
    }
}

std::string LiveProcess::read_until(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out_fd_ >= 0 && out_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{out_fd_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        // A time-out or an interrupted poll goes back to the deadline check.
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = read(out_fd_, buf, sizeof buf);
        if (got > 0) {
            out_.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // Once the pipe has ended, out_fd_ is -1 and later calls return the collected text at
            // once.
            close(out_fd_);
            out_fd_ = -1;
        }
    }
    return out_;
}

bool LiveProcess::running() {
    ChildEnd end;
    if (!reaped_ && child_ended(pid_, end)) {
        reaped_ = true;
    }
    return !reaped_;
}

} // namespace crtest

// SPDX-License-Identifier: MIT
// Pseudo-terminal runner: openpty, start the tool on it, type keys, wait for
// text, collect.
#include "terminal_session.h"

#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace crtest {
namespace {

// Drives a tool through a pseudo-terminal while its standard error comes through a separate pipe.
// The constructor starts the child, and pump moves whatever has arrived from both descriptors into
// out_ and err_text_. Typing, the waits and finish all call pump, so output keeps flowing
// whichever of them is active. A descriptor becomes -1 when its stream ends, which is how the
// loops notice that the tool has closed it. finish reaps the child and sets ended_; without it,
// the destructor kills the child.
bool read_some(int& fd, std::string& sink) {
    char buf[4096];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
        return true;
    }
    // EAGAIN means only that nothing is left for now, so the descriptor stays open for the next
    // pump.
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd); // EIO on the terminal: the tool has closed it
        fd = -1;
    }
    return false;
}

} // namespace

TerminalSession::TerminalSession(const std::filesystem::path& tool, const RunOptions& opts)
    : opts_(opts) {
    if (opts.trace) {
        trace_dir_ = std::make_unique<TempDir>();
        trace_path_ = (trace_dir_->path() / "trace.txt").string();
    }
    std::vector<std::string> env = child_environment(opts, trace_path_);
    if (!opts.env.contains("TERM")) {
        env.emplace_back("TERM=xterm");
    }

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200; // wide enough that no prompt and command wraps
    int slave = -1;
    if (openpty(&terminal_, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Neither side is left open in another session's child.
    fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    pid_ = start_child(tool, opts.args, env, opts.cwd,
                       {.in = slave, .out = slave, .err = err_pipe[1], .terminal = true});
    // While the parent held the slave side open, the master would not report that the tool has
    // closed it, and finish would run into its time-out. The same holds for the write end of the
    // error pipe.
    close(slave);
    close(err_pipe[1]);
    err_ = err_pipe[0];
    // pump reads until nothing is left, so its last read would hang on a blocking descriptor.
    for (int fd : {terminal_, err_}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

TerminalSession::~TerminalSession() {
    if (!ended_) {
        kill_child(pid_);
    }
    for (int fd : {terminal_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void TerminalSession::type(std::string_view keys) {
    while (!keys.empty() && terminal_ >= 0) {
        const ssize_t put = write(terminal_, keys.data(), keys.size());
        if (put > 0) {
            keys.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The terminal takes no more keys for now. Collecting output here lets a tool that is
            // blocked on writing go on and read its input.
            pump(std::chrono::milliseconds(10));
        }
    }
}

void TerminalSession::pump(std::chrono::milliseconds limit) {
    pollfd fds[2];
    int n = 0;
    if (terminal_ >= 0) {
        fds[n++] = {terminal_, POLLIN, 0};
    }
    if (err_ >= 0) {
        fds[n++] = {err_, POLLIN, 0};
    }
    // The descriptors are read only after poll reports one; a time-out or an error leaves the
    // retry to the caller's loop.
    if (n == 0 || poll(fds, n, static_cast<int>(limit.count())) <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // read_some may set terminal_ to -1 here. The error pipe's entry still differs from it, so
        // the next pass takes the other branch.
        if (fds[i].fd == terminal_) {
            while (read_some(terminal_, out_)) {
            }
        } else {
            while (read_some(err_, err_text_)) {
            }
        }
    }
}

bool TerminalSession::wait_for(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + opts_.timeout;
    while (true) {
        // The search comes before the end and time checks, so text that arrived just before the
        // tool closed the terminal still matches. With "> a > " in out_, a first wait for "> "
        // sets matched_ to 2 and a second finds the one at 4 and sets it to 6.
        const std::size_t at = out_.find(text, matched_);
        if (at != std::string::npos) {
            matched_ = at + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (terminal_ < 0 || left.count() <= 0) {
            return false;
        }
        pump(std::min(left, std::chrono::milliseconds(100)));
    }
}

bool TerminalSession::wait_for_key_input() {
    const auto deadline = std::chrono::steady_clock::now() + opts_.timeout;
    while (terminal_ >= 0) {
        // On Linux the master side reports the terminal's settings as the
        // tool set them on its side.
        termios settings{};
        if (tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & ICANON) == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A change of settings does not wake poll, so they are checked again after at most about 5
        // ms, while output is still collected.
        pump(std::chrono::milliseconds(5));
    }
    return false;
}

RunResult TerminalSession::finish() {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + opts_.timeout;
    // Both streams are read to their end before the wait, so a tool with much left to write cannot
    // block on a full buffer.
    while (terminal_ >= 0 || err_ >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            break;
        }
        pump(std::chrono::milliseconds(100));
    }
    const ChildEnd end = wait_child(pid_);
    // The pid is reaped and may be reused, so the destructor must not kill it.
    ended_ = true;
    result.status = end.status;
    result.signal = end.signal;
    result.out = out_;
    result.err = err_text_;
    // A tool that wrote no trace leaves no file, and the result's trace stays empty.
    if (opts_.trace && std::filesystem::exists(trace_path_)) {
        read_trace(trace_path_, result);
    }
    return result;
}

} // namespace crtest

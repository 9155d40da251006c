// SPDX-License-Identifier: MIT
// Child-process runner for the tool tests: wire up pipes, start the tool,
// feed standard input, collect standard output and error under a time bound.
#include "tool_runner.h"

#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

// Runs a tool to its end and returns its output, its exit and its call trace. run_tool builds the
// environment, starts the child on three pipes and serves them all from one poll loop, so neither
// side can block the other on a full pipe. The loop ends when both output pipes have ended or the
// deadline kills the child; only then is the child reaped and the trace read. The trace file lies
// in a temporary directory that lasts until run_tool returns.
extern char** environ;

namespace crtest {
namespace {

// Adds the flag to those already set. A blocking write of a large input could stall run_tool while
// the child itself waits for its output to be read.
void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A final line feed adds no empty line: "a\nb\n" gives "a" and "b", and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<std::string> child_environment(const RunOptions& opts, const std::string& trace_path) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // The name is the part before "=", so "PATH=/bin" is looked up as "PATH". Skipping it here
        // avoids two entries with one name.
        if (opts.env.contains(entry.substr(0, entry.find('=')))) {
            continue; // opts.env gives it
        }
        for (const char* keep : {"PATH=", "HOME=", "LANG=", "LC_ALL=", "ASAN_OPTIONS=",
                                 "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
            // Matches only at the start of the entry, and the "=" in `keep` makes the whole name
            // count: "PATHX=1" does not pass for "PATH=".
            if (entry.rfind(keep, 0) == 0) {
                env.push_back(entry);
            }
        }
    }
    for (const auto& [key, value] : opts.env) {
        env.push_back(key);
        env.back().append("=").append(value);
    }
    if (!trace_path.empty()) {
        env.push_back("CRLINK_TRACE=" + trace_path);
    }
    return env;
}

RunResult run_tool(const std::filesystem::path& tool, const RunOptions& opts) {
    std::unique_ptr<TempDir> trace_dir;
    std::string trace_path;
    if (opts.trace) {
        trace_dir = std::make_unique<TempDir>();
        trace_path = (trace_dir->path() / "trace.txt").string();
    }

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of this child and others. A child holding the
    // write end of its own input would never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = start_child(tool, opts.args, child_environment(opts, trace_path), opts.cwd,
                                  {in_pipe[0], out_pipe[1], err_pipe[1]});
    // With these ends left open in the parent, the output pipes would never report their end and
    // the loop would last until the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    int in_fd = in_pipe[1];
    set_nonblocking(in_fd);
    size_t in_written = 0;
    // Closing at once gives the child an immediate end of file.
    if (opts.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }

    RunResult result;
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    char buf[65536];
    // Unwritten input does not keep the loop going, since a tool may finish without reading it
    // all.
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        // The indexes tie each open descriptor to its poll entry; -1 marks a stream that is closed
        // and has no entry in this round.
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_fd >= 0) {
            fds[n] = {out_fd, POLLIN, 0};
            out_i = n++;
        }
        if (err_fd >= 0) {
            fds[n] = {err_fd, POLLIN, 0};
            err_i = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_i = n++;
        }
        // One wait lasts at most a second, which also keeps a very long timeout within the range
        // of int.
        int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        if (ready <= 0) {
            continue;
        }
        auto drain = [&](int& fd, std::string& sink, short revents) {
            if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                return;
            }
            // One read for each poll: these descriptors are blocking, so a second read could hang.
            // Data left over makes the next poll return at once.
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fd);
                fd = -1;
            }
        };
        if (out_i >= 0) {
            drain(out_fd, result.out, fds[out_i].revents);
        }
        if (err_i >= 0) {
            drain(err_fd, result.err, fds[err_i].revents);
        }
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // Sends at most 65536 bytes and may be cut short. With 100000 bytes of input and a
            // full first write, the next one starts at 65536 and offers 34464.
            ssize_t put = write(in_fd, opts.input.data() + in_written,
                                std::min<size_t>(opts.input.size() - in_written, 65536));
            if (put > 0) {
                in_written += static_cast<size_t>(put);
            }
            // A child that has closed its input makes the write fail with EPIPE, as start_child
            // has SIGPIPE ignored. The rest of the input is dropped and the output is still
            // collected.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || in_written == opts.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // Runs before the wait, so a child that closed its outputs but still reads input gets its end
    // of file.
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }

    const ChildEnd end = wait_child(pid);
    result.status = end.status;
    result.signal = end.signal;

    if (opts.trace && std::filesystem::exists(trace_path)) {
        read_trace(trace_path, result);
    }
    return result;
}

void read_trace(const std::filesystem::path& path, RunResult& result) {
    result.trace = split_lines(read_file(path));
    // Only a first line starting with "#" is moved out: "# x", "a" leaves "# x" as the header and
    // "a" as the trace. An empty trace is left as it is.
    if (!result.trace.empty() && result.trace.front().starts_with("#")) {
        result.trace_header = result.trace.front();
        result.trace.erase(result.trace.begin());
    }
}

// Keeps the order and gives one entry for each trace line, so repeated calls stay repeated.
std::vector<std::string> calls(const RunResult& r) {
    std::vector<std::string> out;
    out.reserve(r.trace.size());
    for (const auto& line : r.trace) {
        out.push_back(call_of(line));
    }
    return out;
}

} // namespace crtest

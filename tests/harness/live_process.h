// SPDX-License-Identifier: MIT
// A tool started as a child process whose standard output the test reads
// while the tool still runs: for output that must show before the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace crtest {

class LiveProcess {
  public:
    // Starts `tool` with `args`, standard input on /dev/null, standard output
    // on a pipe, standard error inherited, in `cwd` (empty: the test's), and
    // the environment run_tool gives a child (child_environment) with `env`.
    LiveProcess(const std::filesystem::path& tool, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::filesystem::path& cwd);
    // Kills the child if it still runs, and reaps it.
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Reads standard output until what was read contains `text`, the pipe
    // ends or `timeout` passes; returns everything read so far.
    std::string read_until(const std::string& text, std::chrono::milliseconds timeout);

    // True while the child has not ended.
    bool running();

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    std::string out_;
};

} // namespace crtest

// SPDX-License-Identifier: MIT
// Runs a built tool with its standard input and output on a pseudo-terminal,
// as a user at a terminal runs it, and types keys at it.  Standard error goes
// to a pipe of its own, so the terminal shows standard output alone.
#pragma once

#include "tool_runner.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace crtest {

// Keys as a terminal sends them.
inline constexpr char kUp[] = "\x1b[A";
inline constexpr char kDown[] = "\x1b[B";
inline constexpr char kLeft[] = "\x1b[D";
inline constexpr char kBackspace[] = "\x7f";
inline constexpr char kCtrlD[] = "\x04";
inline constexpr char kCtrlR[] = "\x12";
inline constexpr char kEnter[] = "\r";

class TerminalSession {
  public:
    // Starts `tool` with the environment of run_tool (opts.env, the trace when
    // opts.trace) and TERM=xterm unless opts.env sets TERM.  opts.input is not
    // used; opts.timeout bounds each wait and the end of the run.
    TerminalSession(const std::filesystem::path& tool, const RunOptions& opts);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Types the keys.
    void type(std::string_view keys);
    // Waits until the terminal shows `text` after everything the previous
    // successful wait matched.  False when the time-out passes or the tool
    // ends first.
    bool wait_for(std::string_view text);
    // Waits until the tool reads the terminal key by key (canonical mode
    // off), as a line editor does while it waits for a line.  A prompt can
    // show before the editor has switched the terminal over: a key typed
    // then goes through the terminal's own line discipline, where Ctrl-D is
    // taken as an end of file and never reaches the editor.  False when the
    // time-out passes or the tool ends first.
    bool wait_for_key_input();
    // The tool's process ID.
    pid_t pid() const { return pid_; }
    // Waits for the tool to end and returns what it did: `out` is everything
    // the terminal received, `err` standard error.
    RunResult finish();

  private:
    void pump(std::chrono::milliseconds limit);

    RunOptions opts_;
    std::unique_ptr<TempDir> trace_dir_;
    std::string trace_path_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    int err_ = -1;
    std::string out_;
    std::string err_text_;
    std::size_t matched_ = 0;
    bool ended_ = false;
};

} // namespace crtest

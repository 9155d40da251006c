// SPDX-License-Identifier: MIT
// Starting and ending the child processes of the tests: the one place that
// forks and execs, for tool_runner, live_process and terminal_session.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace crtest {

// Descriptors of the test process that become the child's standard input,
// output and error.  With `terminal`, `in` is the slave side of a
// pseudo-terminal, which becomes the controlling terminal of the child, in
// a session of its own.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
    bool terminal = false;
};

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
    int status = -1; // -1 if it did not exit normally
    int signal = 0;  // 0 if no signal ended it
};

// Starts `program` with `args` (argv[1..]) and the environment `env`
// ("NAME=VALUE" entries) in `cwd` (empty: the test's), its standard streams
// on `streams`.  The child starts as a program started from a shell does:
// every signal has its default disposition (SIGPIPE above all, which the
// test process ignores from the first call on, so that a child that stops
// reading makes a write fail instead of killing the test) and none is
// blocked.  A child that cannot run the program ends with status 127.
// Returns the child's process ID; throws if no child could be made.
pid_t start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::filesystem::path& cwd,
                  const ChildStreams& streams);

// Waits for the child to end and reaps it.
ChildEnd wait_child(pid_t pid);

// True, with `end`, when the child has ended (it is then reaped); false while
// it still runs.
bool child_ended(pid_t pid, ChildEnd& end);

// Kills the child (SIGKILL) and reaps it.
void kill_child(pid_t pid);

// The process ID of a running child of `parent` whose program is `name` (as
// /proc shows it), or -1 when it has none.
pid_t child_named(pid_t parent, const std::string& name);

} // namespace crtest

// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crtest {
namespace {

// Pointers to the strings of `v`, then a null pointer: an argv or envp for
// execve, valid while `v` is unchanged.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    // The extra slot holds the null that ends the list, which is how execve finds its length.
    out.reserve(v.size() + 1);
    for (auto& s : v) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Makes `fd` the child's descriptor `target`, open across the exec.
bool put(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the exec would
    // close the stream. LiveProcess reaches this case by passing STDERR_FILENO as err. For
    // different numbers, dup2 makes a copy without that flag.
    if (fd == target) {
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(fd, target) == target;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, const char* cwd,
                             const ChildStreams& streams) {
    // The exec resets caught signals but keeps ignored ones, so without this loop the child would
    // inherit the SIG_IGN that start_child sets for SIGPIPE.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP
    }
    // The signal mask survives the exec too, so it is emptied here.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The order matters: only a session leader can take a controlling terminal, so setsid comes
    // before TIOCSCTTY.
    if (streams.terminal && (::setsid() < 0 || ::ioctl(streams.in, TIOCSCTTY, 0) != 0)) {
        ::_exit(127);
    }
    if (!put(streams.in, STDIN_FILENO) || !put(streams.out, STDOUT_FILENO) ||
        !put(streams.err, STDERR_FILENO)) {
        ::_exit(127);
    }
    // The exec follows the chdir, so a relative program path is looked up from `cwd`.
    if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
        ::_exit(127);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// Fills one of the two fields and leaves the other at its default: exit status 3 gives {3, 0},
// death by SIGKILL gives {-1, 9}.
ChildEnd end_of(int wstatus) {
    ChildEnd end;
    if (WIFEXITED(wstatus)) {
        end.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        end.signal = WTERMSIG(wstatus);
    }
    return end;
}

} // namespace

pid_t start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::filesystem::path& cwd,
                  const ChildStreams& streams) {
    std::signal(SIGPIPE, SIG_IGN);
    // Everything that allocates memory is built before the fork, because the child may make only
    // async-signal-safe calls.
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = env;
    const std::vector<char*> argv = c_strings(argv_s);
    const std::vector<char*> envp = c_strings(env_s);
    const std::string cwd_s = cwd.string();

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        exec_child(argv.data(), envp.data(), cwd_s.c_str(), streams);
    }
    return pid;
}

ChildEnd wait_child(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        // Only an interrupted wait is repeated. Any other error, such as a child already reaped,
        // gives the default ChildEnd of -1 and 0.
        if (errno != EINTR) {
            return {};
        }
    }
    return end_of(wstatus);
}

bool child_ended(pid_t pid, ChildEnd& end) {
    int wstatus = 0;
    // With WNOHANG the result is 0 while the child runs and -1 on error; both return false and
    // leave `end` untouched.
    if (::waitpid(pid, &wstatus, WNOHANG) != pid) {
        return false;
    }
    end = end_of(wstatus);
    return true;
}

void kill_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    // Reaping leaves no zombie behind; it also means that the caller must not wait for or kill
    // this pid again.
    wait_child(pid);
}

pid_t child_named(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
        // "PID (NAME) STATE PPID ...": NAME may hold blanks and parentheses.
        const std::size_t open = stat.find(" (");
        // The last ") " ends the name: "42 (a) b) S 7" gives the name "a) b" and the rest "S 7". A
        // process that ended during the scan leaves the text empty and is skipped.
        const std::size_t close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        // A zombie has ended and only waits to be reaped, so it does not count as running.
        if (stat.substr(open + 2, close - open - 2) == name && (rest >> state >> ppid) &&
            ppid == parent && state != 'Z') {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return -1;
}

} // namespace crtest

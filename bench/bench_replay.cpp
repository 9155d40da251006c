// SPDX-License-Identifier: MIT
// A long console session of korven_demo on an emulated KORVEN: 300000
// commands (a write of a data word and a read back, in turn) after the
// start-up.  The same session runs untraced, recorded (CRLINK_TRACE), and
// replayed from that recording (CRLINK_REPLAY), with the trace off and on.
// Each run is one process; besides its wall time the counters give its peak
// resident memory (VmHWM, read from /proc while it runs: the exit status's
// ru_maxrss would count the memory of this process, which spawned it), so that the replay's memory
// can be set against the untraced session's (at most 1.5 times) and its time against the
// recording's (at most half).
#include <file_helpers.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kCommands = 300000;

struct Run {
    int status = -1;
    long peak_kib = 0;
    double seconds = 0;
};

// The VmHWM of /proc/PID/status in KiB, 0 once the process has gone.
long high_water_kib(const std::string& status_file) {
    std::ifstream in(status_file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Runs korven_demo with `env` added to a clean environment, standard input
// from `input`, standard output thrown away.
Run run_demo(const std::vector<std::string>& env, const std::string& input) {
    std::vector<std::string> strings = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    strings.insert(strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& s : strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string tool = TOOL_KORVEN_DEMO;
    char* argv[] = {tool.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            run.peak_kib = std::max(run.peak_kib, high_water_kib(status_file));
            usleep(500);
        }
        if (WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The session's input and its recording, made once.
struct Session {
    crtest::TempDir dir;
    std::string input = (dir.path() / "session.txt").string();
    std::string recording = (dir.path() / "session.trace").string();
    std::string retrace = (dir.path() / "retrace.trace").string();
    Session() {
        std::string text;
        for (int i = 0; i < kCommands / 2; ++i) {
            text += "1,0,16\n" + std::to_string(i & 0xFFFFFF) + "\n1,0,0\n";
        }
        text += "x\n";
        crtest::write_file(input, text);
        run_demo({"CRLINK_EMULATE=korven", "CRLINK_TRACE=" + recording}, input);
    }
};

Session& session() {
    static Session s;
    return s;
}

void measure(benchmark::State& state, const std::vector<std::string>& env) {
    const std::string& input = session().input;
    long peak = 0;
    for (auto _ : state) {
        const Run run = run_demo(env, input);
        if (run.status != 0) {
            state.SkipWithError("korven_demo did not end normally");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_kib);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(kCommands) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_SessionUntraced(benchmark::State& state) {
    measure(state, {"CRLINK_EMULATE=korven"});
}

void BM_SessionRecorded(benchmark::State& state) {
    measure(state, {"CRLINK_EMULATE=korven", "CRLINK_TRACE=" + session().recording + ".again"});
}

void BM_SessionReplayed(benchmark::State& state) {
    measure(state, {"CRLINK_REPLAY=" + session().recording});
}

void BM_SessionReplayedTraced(benchmark::State& state) {
    measure(state, {"CRLINK_REPLAY=" + session().recording, "CRLINK_TRACE=" + session().retrace});
}

} // namespace

BENCHMARK(BM_SessionUntraced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionRecorded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionReplayed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionReplayedTraced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();

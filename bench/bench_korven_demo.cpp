// SPDX-License-Identifier: MIT
// korven_demo as a whole process on an emulated KORVEN: the console serving
// 100000 repeat tokens from a pipe (trace off); the start-up alone with the
// trace on (100010 trace lines, the recording) and off; and the recorded
// start-up replayed through CRLINK_REPLAY, with the trace off and on.
#include "tool_runner.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// Times whole processes: each iteration starts korven_demo anew, so its start-up counts in the
// time and in tokens/s as well. The input has no closing "x", so the run has to end with status 0
// when the pipe runs dry.
void BM_ConsoleRepeatTokens(benchmark::State& state) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.trace = false;
    std::string input;
    for (int i = 0; i < 100000; ++i) {
        input += "p\n";
    }
    opts.input = input;
    for (auto _ : state) {
        crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
        if (r.status != 0 || r.timed_out) {
            state.SkipWithError("korven_demo did not end normally");
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            break;
        }
        benchmark::DoNotOptimize(r.out.size());
    }
    // kIsRate divides the total by the elapsed time: 3 iterations taking 2 s in all give 300000 /
    // 2 = 150000 tokens/s.
    state.counters["tokens/s"] = benchmark::Counter(
        100000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The work happens in a child process, which this process's own CPU time would miss, hence wall
// time.
BENCHMARK(BM_ConsoleRepeatTokens)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupTraced(benchmark::State& state) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.input = "x\n";
    for (auto _ : state) {
        crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
        // A trace shorter than the full start-up counts as a failure even with status 0, so that a
        // run cut short is not timed as a fast one.
        if (r.status != 0 || r.trace.size() < 100010) {
            state.SkipWithError("korven_demo start-up did not complete");
            break;
        }
        benchmark::DoNotOptimize(r.trace.size());
    }
}
BENCHMARK(BM_StartupTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupUntraced(benchmark::State& state) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.input = "x\n";
    opts.trace = false;
    for (auto _ : state) {
        crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
        if (r.status != 0) {
            state.SkipWithError("korven_demo start-up did not complete");
            break;
        }
    }
}
BENCHMARK(BM_StartupUntraced)->Unit(benchmark::kMillisecond)->UseRealTime();

// Replays a recording of the start-up (made once, before the timing).
void replay_startup(benchmark::State& state, bool trace) {
    // The trace setting stays at its default here, since the recording is taken from
    // recorded.trace.
    crtest::RunOptions record;
    record.env["CRLINK_EMULATE"] = "korven";
    record.input = "x\n";
    const crtest::RunResult recorded = crtest::run_tool(TOOL_KORVEN_DEMO, record);
    crtest::TempDir dir;
    std::string text;
    for (const std::string& line : recorded.trace) {
        text += line + "\n";
    }
    crtest::write_file(dir.path() / "startup.trace", text);

    crtest::RunOptions opts;
    opts.env["CRLINK_REPLAY"] = (dir.path() / "startup.trace").string();
    // The same input as in the recording, so that the replayed session makes the same calls.
    opts.input = "x\n";
    opts.trace = trace;
    for (auto _ : state) {
        crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DEMO, opts);
        // A replay counts only if it exits with 0, writes nothing to standard error and prints
        // exactly what the recorded run printed.
        if (r.status != 0 || !r.err.empty() || r.out != recorded.out) {
            state.SkipWithError("the replay did not repeat the recorded start-up");
            break;
        }
    }
}

void BM_StartupReplayed(benchmark::State& state) {
    replay_startup(state, false);
}
BENCHMARK(BM_StartupReplayed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupReplayedTraced(benchmark::State& state) {
    replay_startup(state, true);
}
BENCHMARK(BM_StartupReplayedTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

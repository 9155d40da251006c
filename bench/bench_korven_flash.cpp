// SPDX-License-Identifier: MIT
// Processor time of a whole korven_flash run on the emulated KORVEN, set
// against the least the programming loop must take: 512 pauses of 30000
// ticks (30 ms) each, 15.36 s.  The ratio should stay within 1% above 1.
#include "tool_runner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <sys/resource.h>

namespace {

constexpr double kLeastSeconds = 512 * 0.030;
constexpr std::size_t kKorvenArea = std::size_t{512} * 256;

double children_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

void BM_KorvenFlashRun(benchmark::State& state) {
    crtest::TempDir dir;
    const auto image = dir.path() / "firmware.bin";
    std::string bytes(kKorvenArea, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<char>(k * 131 + k / 256);
    }
    crtest::write_file(image, bytes);

    crtest::RunOptions opts;
    opts.args = {image.string()};
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.trace = false;
    opts.timeout = std::chrono::seconds(300);

    double cpu_total = 0;
    double wall_total = 0;
    for (auto _ : state) {
        const double cpu_before = children_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        const crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_FLASH, opts);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
        const double cpu = children_cpu_seconds() - cpu_before;
        if (r.status != 1) {
            state.SkipWithError("korven_flash did not complete the upgrade");
            break;
        }
        state.SetIterationTime(cpu);
        cpu_total += cpu;
        wall_total += wall.count();
    }
    const auto runs = static_cast<double>(state.iterations());
    if (runs > 0) {
        state.counters["cpu_s"] = cpu_total / runs;
        state.counters["wall_s"] = wall_total / runs;
        state.counters["least_s"] = kLeastSeconds;
        state.counters["cpu_ratio"] = cpu_total / runs / kLeastSeconds;
    }
}

// The reported time is the child's processor time, not the bench's own.
BENCHMARK(BM_KorvenFlashRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

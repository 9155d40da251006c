// SPDX-License-Identifier: MIT
// The emulated KORVEN's continuous trigger and timing model (CRLINK_TIMING),
// the trace off:
//  - DrainTriggerMax: the C loop (drain_loop.h) emptying a KORVEN under
//    trigger=max with bulk reads of 8192 bytes: events a second and the
//    processor time per event, most of which is the emulation making them;
//  - StackReadout: the 2249's stack under trigger=max with the model's
//    latency=125,cycle=1, against the model's limit, 1/(12 cycles);
//  - ExecutePerCommand: the same twelve reads as one library call each, as
//    execute() makes them, against the round-trip limit.
#include "drain_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kReadSize = 8192;
constexpr int kTimeout = 100;
constexpr int kAdcReads = 12;
constexpr double kLatencyUs = 125;
constexpr double kCycleUs = 1;

// A KORVEN of its own for each benchmark, under CRLINK_TIMING=`timing`,
// with korven_daq_2249's stack loaded.
usb_dev_handle* korven(const char* serial, const char* timing) {
    static crlink_device_type devices[CRLINK_MAX_DEVICES];
    setenv("CRLINK_EMULATE", (std::string("korven:") + serial).c_str(), 1);
    setenv("CRLINK_TIMING", timing, 1);
    unsetenv("CRLINK_TRACE");
    unsetenv("CRLINK_FAULTS");
    if (crlink_devices_find(devices) < 1) {
        return nullptr;
    }
    usb_dev_handle* udev = crlink_device_open(devices[0].usbdev);
    std::vector<long> stack = {14};
    for (int a = 0; a < kAdcReads; ++a) {
        stack.push_back(3 * 512 + a * 32 + 2);
    }
    stack.push_back(0x10);
    stack.push_back(0xFFFF);
    if (!udev || crlink_stack_write(udev, 2, stack.data()) != 0) {
        return nullptr;
    }
    return udev;
}

void add_drained(benchmark::State& state, const crbench_drained& total) {
    state.counters["events/s"] = static_cast<double>(total.events) / total.seconds;
    state.counters["MB/s"] = static_cast<double>(total.bytes) / total.seconds / 1e6;
    state.counters["cpu_ns/event"] = total.cpu_seconds * 1e9 / static_cast<double>(total.events);
    state.counters["bytes/read"] =
        static_cast<double>(total.bytes) / static_cast<double>(total.reads);
}

void drain_benchmark(benchmark::State& state, usb_dev_handle* udev, long long reads) {
    if (!udev || crlink_register_write(udev, 1, 1) != 0) {
        state.SkipWithError("no emulated KORVEN");
        return;
    }
    crbench_drained total{};
    for (auto _ : state) {
        crbench_drained drained{};
        if (crbench_drain(udev, kReadSize, kTimeout, reads, &drained) != 0) {
            state.SkipWithError("a bulk read failed");
            break;
        }
        state.SetIterationTime(drained.seconds);
        total.seconds += drained.seconds;
        total.cpu_seconds += drained.cpu_seconds;
        total.reads += drained.reads;
        total.bytes += drained.bytes;
        total.events += drained.events;
    }
    crlink_register_write(udev, 1, 0);
    add_drained(state, total);
}

void DrainTriggerMax(benchmark::State& state) {
    usb_dev_handle* udev = korven("BMAX", "trigger=max");
    drain_benchmark(state, udev, 20000);
}
BENCHMARK(DrainTriggerMax)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void StackReadout(benchmark::State& state) {
    usb_dev_handle* udev = korven("BSTACK", "trigger=max,latency=125,cycle=1");
    drain_benchmark(state, udev, 8000); // about a second of round trips
    const double limit = 1e6 / (kAdcReads * kCycleUs);
    state.counters["limit_events/s"] = limit;
    state.counters["of_limit"] = state.counters["events/s"] / limit;
}
BENCHMARK(StackReadout)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void ExecutePerCommand(benchmark::State& state) {
    usb_dev_handle* udev = korven("BEXEC", "latency=125");
    if (!udev) {
        state.SkipWithError("no emulated KORVEN");
        return;
    }
    constexpr int kEvents = 500;
    long long calls = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int event = 0; event < kEvents; ++event) {
            for (int a = 0; a < kAdcReads; ++a) {
                long d = 0;
                int q = 0;
                int x = 0;
                benchmark::DoNotOptimize(CAMAC_read(udev, 3, a, 2, &d, &q, &x));
                ++calls;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
    }
    const double limit = 1e6 / kLatencyUs;
    state.counters["calls/s"] = static_cast<double>(calls) / seconds;
    state.counters["limit_calls/s"] = limit;
    state.counters["of_limit"] = static_cast<double>(calls) / seconds / limit;
    state.counters["events/s"] = static_cast<double>(calls) / kAdcReads / seconds;
}
BENCHMARK(ExecutePerCommand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// Calls through the C API of the emulated KORVEN with the call trace off and
// on (to a temporary file): what one trace line costs, responses included.
#include "camac_write_loop.h"

#include <libcrlink.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Discovery with the trace going to `trace_path` (null: no trace).
crlink_device_type* discover(const char* trace_path, const char* faults = "") {
    static crlink_device_type devices[CRLINK_MAX_DEVICES];
    setenv("CRLINK_EMULATE", "korven", 1);
    setenv("CRLINK_FAULTS", faults, 1);
    if (trace_path) {
        setenv("CRLINK_TRACE", trace_path, 1);
    } else {
        unsetenv("CRLINK_TRACE");
    }
    crlink_devices_find(devices);
    return devices;
}

// A trace file for one benchmark, removed at its end.
class TraceFile {
  public:
    TraceFile()
        : path_((std::filesystem::temp_directory_path() /
                 ("bench_library_trace." + std::to_string(getpid())))
                    .string()) {}
    ~TraceFile() {
        discover(nullptr); // closes the trace file
        std::filesystem::remove(path_);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

usb_dev_handle* open_korven(const char* trace_path, const char* faults = "") {
    return crlink_device_open(discover(trace_path, faults)[0].usbdev);
}

void BM_CamacWriteTraceOff(benchmark::State& state) {
    run_camac_writes(state, open_korven(nullptr), CAMAC_write);
}

// "CAMAC_write 1 0 16 D -> 0 Q=1 X=1"
void BM_CamacWriteTraceOn(benchmark::State& state) {
    const TraceFile trace;
    run_camac_writes(state, open_korven(trace.path()), CAMAC_write);
}

// "CAMAC_read 1 0 0 -> 0 D=d Q=1 X=1"
void BM_CamacReadTraceOn(benchmark::State& state) {
    const TraceFile trace;
    usb_dev_handle* udev = open_korven(trace.path());
    int q = 0, x = 0;
    long d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CAMAC_read(udev, 1, 0, 0, &d, &q, &x));
    }
    crlink_device_close(udev);
}

// "crlink_bulk_read N 100 -> N DATA=..." with N bytes (2N hex digits).
void BM_BulkReadTraceOn(benchmark::State& state) {
    const TraceFile trace;
    usb_dev_handle* udev = open_korven(trace.path(), "bulk=8192*");
    const int length = static_cast<int>(state.range(0));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crlink_bulk_read(udev, buffer.data(), length, 100));
    }
    crlink_device_close(udev);
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * length);
}

} // namespace

BENCHMARK(BM_CamacWriteTraceOff);
BENCHMARK(BM_CamacWriteTraceOn);
BENCHMARK(BM_CamacReadTraceOn);
BENCHMARK(BM_BulkReadTraceOn)->Arg(512)->Arg(8192);
BENCHMARK_MAIN();

// One CAMAC_write through the C API of the emulated KORVEN, with the call
// trace off and with it on (to a temporary file).
#include <libcrlink.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Discovery with the trace going to `trace_path` (null: no trace).
crlink_device_type* discover(const char* trace_path) {
    static crlink_device_type devices[CRLINK_MAX_DEVICES];
    setenv("CRLINK_EMULATE", "korven", 1);
    unsetenv("CRLINK_FAULTS");
    if (trace_path) {
        setenv("CRLINK_TRACE", trace_path, 1);
    } else {
        unsetenv("CRLINK_TRACE");
    }
    crlink_devices_find(devices);
    return devices;
}

usb_dev_handle* open_korven(const char* trace_path) {
    return crlink_device_open(discover(trace_path)[0].usbdev);
}

void run_writes(benchmark::State& state, usb_dev_handle* udev) {
    if (!udev) {
        state.SkipWithError("no emulated KORVEN");
        return;
    }
    int q = 0, x = 0;
    long d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CAMAC_write(udev, 1, 0, 16, d++, &q, &x));
    }
    crlink_device_close(udev);
}

void BM_CamacWriteTraceOff(benchmark::State& state) {
    run_writes(state, open_korven(nullptr));
}

void BM_CamacWriteTraceOn(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_library_trace." + std::to_string(getpid())))
                                 .string();
    run_writes(state, open_korven(path.c_str()));
    discover(nullptr); // closes the trace file
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_CamacWriteTraceOff);
BENCHMARK(BM_CamacWriteTraceOn);
BENCHMARK_MAIN();

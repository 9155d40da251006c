// SPDX-License-Identifier: MIT
// The cost of the tracing wrapper (trace/wrapper.cpp) per call: CAMAC_write
// on an emulated KORVEN through the wrapper, trace off and on, against the
// same function called unwrapped.  This program is linked with --wrap for
// every libcrlink.h function, so CAMAC_write is the wrapper and
// __real_CAMAC_write the emulation's own function.  With the wrapper linked
// in, the emulation leaves the trace to it.
#include "camac_write_loop.h"

#include <libcrlink.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int __real_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q,
                                  int* X);

namespace {

usb_dev_handle* open_korven(const char* trace_path) {
    static crlink_device_type devices[CRLINK_MAX_DEVICES];
    setenv("CRLINK_EMULATE", "korven", 1);
    if (trace_path) {
        setenv("CRLINK_TRACE", trace_path, 1);
    } else {
        unsetenv("CRLINK_TRACE");
    }
    crlink_devices_find(devices);
    return crlink_device_open(devices[0].usbdev);
}

void BM_UnwrappedCall(benchmark::State& state) {
    run_camac_writes(state, open_korven(nullptr), __real_CAMAC_write);
}

void BM_WrappedCallTraceOff(benchmark::State& state) {
    run_camac_writes(state, open_korven(nullptr), CAMAC_write);
}

void BM_WrappedCallTraceOn(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_trace_wrapper." + std::to_string(getpid())))
                                 .string();
    run_camac_writes(state, open_korven(path.c_str()), CAMAC_write);
    open_korven(nullptr); // closes the trace file
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_UnwrappedCall);
BENCHMARK(BM_WrappedCallTraceOff);
BENCHMARK(BM_WrappedCallTraceOn);
BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// The cost of the front layer of a lab build per call: CAMAC_write through
// the layer (__wrap_CAMAC_write) with nothing set, then with the trace on,
// against the same function called directly (__real_CAMAC_write).  Behind
// the layer is a do-nothing stand-in for the maker's library
// (null_maker.c), so that the figures are the layer's own.  This program is
// linked with --wrap for every libcrlink.h function, as a lab tool is.
#include "camac_write_loop.h"

#include <libcrlink.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int __real_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q,
                                  int* X); // NOLINT(bugprone-reserved-identifier)

namespace {

usb_dev_handle* open_maker(const char* trace_path) {
    static crlink_device_type devices[100];
    unsetenv("CRLINK_EMULATE");
    unsetenv("CRLINK_REPLAY");
    unsetenv("CRLINK_FAULTS");
    if (trace_path) {
        setenv("CRLINK_TRACE", trace_path, 1);
    } else {
        unsetenv("CRLINK_TRACE");
    }
    crlink_devices_find(devices);
    return crlink_device_open(devices[0].usbdev);
}

void BM_MakerDirect(benchmark::State& state) {
    run_camac_writes(state, open_maker(nullptr), __real_CAMAC_write);
}

void BM_LayerNothingSet(benchmark::State& state) {
    run_camac_writes(state, open_maker(nullptr), CAMAC_write);
}

void BM_LayerTraceOn(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench_front_layer." + std::to_string(getpid())))
            .string();
    run_camac_writes(state, open_maker(path.c_str()), CAMAC_write);
    open_maker(nullptr); // closes the trace file
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_MakerDirect);
BENCHMARK(BM_LayerNothingSet);
BENCHMARK(BM_LayerTraceOn);
BENCHMARK_MAIN();

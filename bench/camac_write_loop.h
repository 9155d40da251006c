// SPDX-License-Identifier: MIT
// The loop the call benchmarks time: one CAMAC write to station 1 per
// iteration, on an open handle that is closed afterwards.
#pragma once

#include <libcrlink.h>

#include <benchmark/benchmark.h>

// `write` has CAMAC_write's signature: CAMAC_write itself, or the function
// behind a wrapper.
template <class Write>
void run_camac_writes(benchmark::State& state, usb_dev_handle* udev, Write write) {
    if (!udev) {
        state.SkipWithError("no emulated KORVEN");
        return;
    }
    int q = 0, x = 0;
    long d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(udev, 1, 0, 16, d++, &q, &x));
    }
    crlink_device_close(udev);
}

// SPDX-License-Identifier: MIT
// The C side of bench_acquisition.py: korven_daq_2249's readout set up on an
// emulated KORVEN, started, and drained by a plain loop of bulk reads that
// discards the data, as fast as the controller gives it (run it with
// CRLINK_EMULATE=korven CRLINK_TIMING=trigger=max).
//   bench_acquisition_c EVENTS READ_SIZE
// prints "events N", "seconds S" and "cpu_seconds C" for the first EVENTS
// events' worth of bytes.
#include "first_controller.h"

#include <libcrlink.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr long kEventBytes = 13 * 4; // the 2249 readout's header and twelve words

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_acquisition_c EVENTS READ_SIZE\n");
        return 2;
    }
    const long long events = std::atoll(argv[1]);
    const int read_size = std::atoi(argv[2]);
    usb_dev_handle* udev = open_first_controller();
    if (!udev) {
        return 1;
    }
    long stack[15] = {14};
    for (int a = 0; a < 12; ++a) {
        stack[1 + a] = 3 * 512 + a * 32 + 2;
    }
    stack[13] = 0x10;
    stack[14] = 0xFFFF;
    int q = 0;
    int x = 0;
    long d = 0;
    crlink_stack_write(udev, 2, stack);
    CAMAC_write(udev, 25, 9, 16, 0, &q, &x);
    CAMAC_write(udev, 25, 2, 16, 0x640000, &q, &x);
    CAMAC_read(udev, 3, 0, 26, &d, &q, &x);
    CAMAC_write(udev, 25, 1, 16, 0, &q, &x);
    CAMAC_read(udev, 3, 0, 9, &d, &q, &x);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(read_size) * 20000 / 8192 + 1);
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    crlink_register_write(udev, 1, 1);
    long long bytes = 0;
    while (bytes < events * kEventBytes) {
        const int got = crlink_bulk_read(udev, buffer.data(), read_size, 100);
        if (got < 0) {
            std::fprintf(stderr, "crlink_bulk_read failed\n");
            return 1;
        }
        bytes += got;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    crlink_register_write(udev, 1, 0);
    std::printf("events %lld\nseconds %.6f\ncpu_seconds %.6f\n", bytes / kEventBytes, seconds, cpu);
    return 0;
}

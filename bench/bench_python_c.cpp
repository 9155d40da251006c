// SPDX-License-Identifier: MIT
// The C side of bench_python.py: the work of crlink's execute() and
// bulk_read_into() as a C program does it, on an emulated KORVEN
// (CRLINK_EMULATE=korven, CRLINK_FAULTS=bulk=65536* for full 64 KiB reads).
//   bench_python_c COMMANDS REPEATS BULK_CALLS
// prints "loop_ns N" (one pass of COMMANDS crate-scan commands, the best of
// REPEATS) and "bulk_ns N" (one 64 KiB crlink_bulk_read, the mean of
// BULK_CALLS, the best of REPEATS runs).
#include "first_controller.h"

#include <libcrlink.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long nanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_python_c COMMANDS REPEATS BULK_CALLS\n");
        return 2;
    }
    const long commands = std::atol(argv[1]);
    const int repeats = std::atoi(argv[2]);
    const int bulk_calls = std::atoi(argv[3]);
    usb_dev_handle* udev = open_first_controller();
    if (!udev) {
        return 1;
    }
    // The commands of bench_python.py: every N 1..31 and A 0..15 with F0,
    // over and over; the answers stored as execute() stores them.
    std::vector<int> n(commands), a(commands), f(commands, 0);
    for (long i = 0; i < commands; ++i) {
        n[i] = static_cast<int>(i / 16 % 31) + 1;
        a[i] = static_cast<int>(i % 16);
    }
    std::vector<std::int64_t> d(commands);
    std::vector<std::int32_t> q(commands), x(commands), result(commands);
    long long best = -1;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (long i = 0; i < commands; ++i) {
            long data = 0;
            int qi = 0, xi = 0;
            const int returned = f[i] >= 16 && f[i] <= 23
                                     ? CAMAC_write(udev, n[i], a[i], f[i], 0, &qi, &xi)
                                     : CAMAC_read(udev, n[i], a[i], f[i], &data, &qi, &xi);
            d[i] = returned >= 0 ? data : 0;
            q[i] = qi;
            x[i] = xi;
            result[i] = returned;
        }
        const long long took = nanoseconds(Clock::now() - start);
        best = best < 0 ? took : std::min(best, took);
    }
    std::printf("loop_ns %lld\n", best);

    std::vector<unsigned char> buffer(65536);
    long long best_bulk = -1;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < bulk_calls; ++i) {
            if (crlink_bulk_read(udev, buffer.data(), static_cast<int>(buffer.size()), 100) !=
                static_cast<int>(buffer.size())) {
                std::fprintf(stderr,
                             "a bulk read did not deliver 64 KiB: set CRLINK_FAULTS=bulk=65536*\n");
                return 1;
            }
        }
        const long long took = nanoseconds(Clock::now() - start);
        best_bulk = best_bulk < 0 ? took : std::min(best_bulk, took);
    }
    std::printf("bulk_ns %lld\n", best_bulk / std::max(bulk_calls, 1));
    return 0;
}

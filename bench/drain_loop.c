/* SPDX-License-Identifier: MIT */
#include "drain_loop.h"

#include <stdlib.h>
#include <time.h>

static double clock_seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Where the loop is in the stream of events: the bytes of the current event
 * still to skip, or the bytes of a header seen so far. */
typedef struct stream_position {
    long long skip;
    unsigned header;
    int header_bytes;
} stream_position;

static long long count_headers(stream_position* at, const unsigned char* data, long long length) {
    long long events = 0;
    long long i = 0;
    while (i < length) {
        if (at->skip > 0) {
            const long long step = at->skip < length - i ? at->skip : length - i;
            at->skip -= step;
            i += step;
            continue;
        }
        at->header |= (unsigned)data[i++] << (8 * at->header_bytes);
        if (++at->header_bytes == 4) {
            at->skip = 4LL * (at->header & 0xFFFFu);
            at->header = 0;
            at->header_bytes = 0;
            ++events;
        }
    }
    return events;
}

int crbench_drain(usb_dev_handle* udev, int read_size, int timeout, long long reads,
                  crbench_drained* drained) {
    unsigned char* buffer = malloc(read_size > 0 ? (size_t)read_size : 1);
    stream_position at = {0, 0, 0};
    crbench_drained figures = {0, 0, 0, 0, 0};
    int result = 0;
    if (!buffer) {
        return -1;
    }
    const double wall = clock_seconds(CLOCK_MONOTONIC);
    const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (; figures.reads < reads; ++figures.reads) {
        const int got = crlink_bulk_read(udev, buffer, read_size, timeout);
        if (got < 0) {
            result = -1;
            break;
        }
        figures.bytes += got;
        figures.events += count_headers(&at, buffer, got);
    }
    figures.seconds = clock_seconds(CLOCK_MONOTONIC) - wall;
    figures.cpu_seconds = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    free(buffer);
    *drained = figures;
    return result;
}

/* SPDX-License-Identifier: MIT */
/*
 * drain_loop.h - the plainest consumer of a KORVEN's acquired data, in C: it
 * empties the controller with bulk reads and throws the data away, counting
 * the events by their header words (low 16 bits: the data words that
 * follow), a header that a read cuts in two included.  What it reaches is
 * the limit that any consumer of the same controller is measured against.
 */
#ifndef CRLINK_BENCH_DRAIN_LOOP_H
#define CRLINK_BENCH_DRAIN_LOOP_H

#include <libcrlink.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct crbench_drained {
    double seconds;     /* wall-clock time of the loop */
    double cpu_seconds; /* processor time of the process during it */
    long long reads;    /* bulk reads made */
    long long bytes;    /* bytes delivered */
    long long events;   /* whole headers seen */
} crbench_drained;

/*
 * Makes `reads` bulk reads of `read_size` bytes (time-out `timeout` ms) on
 * `udev`, into a buffer of its own, and discards what they deliver.  A read
 * that returns 0 counts; one that fails ends the loop.  Returns 0, or -1 if
 * a read failed or the buffer could not be had.
 */
int crbench_drain(usb_dev_handle* udev, int read_size, int timeout, long long reads,
                  crbench_drained* drained);

#ifdef __cplusplus
}
#endif

#endif /* CRLINK_BENCH_DRAIN_LOOP_H */

/* SPDX-License-Identifier: MIT */
/*
 * A clock that runs fast, for the flash tools' test copies (linked into them)
 * or any program that upgrades a controller (as an LD_PRELOAD library): each
 * reading of a thread's processor-time clock is 10 ms after that thread's
 * reading before, so the 30 ms pause after a block passes in a few readings,
 * and nanosleep, the sleep after the reset, returns at once.  A whole upgrade
 * then takes well under a second, while the upgrade's own code runs
 * unchanged.  Every other clock reads as it always does.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_THREAD_CPUTIME_ID) {
        static _Thread_local long long now_ns;
        now_ns += 10000000LL;
        ts->tv_sec = (time_t)(now_ns / 1000000000LL);
        ts->tv_nsec = (long)(now_ns % 1000000000LL);
        return 0;
    }
    static clock_gettime_fn real;
    clock_gettime_fn next = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (next == NULL) {
        next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
        if (next == NULL) {
            errno = EINVAL;
            return -1;
        }
        __atomic_store_n(&real, next, __ATOMIC_RELEASE);
    }
    return next(id, ts);
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    (void)req;
    if (rem != NULL) {
        rem->tv_sec = 0;
        rem->tv_nsec = 0;
    }
    return 0;
}

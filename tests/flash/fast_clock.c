/* SPDX-License-Identifier: MIT */
/*
 * The clock of the flash tools' test copies, linked into them in place of the
 * C library's: each processor-time reading is 10 ms after the one before, so
 * the 30 ms pause after a block passes in a few readings, and the sleep after
 * the reset returns at once.  A whole upgrade then takes well under a second,
 * while the tool's own code runs unchanged.
 */
#include <time.h>
#include <unistd.h>

clock_t clock(void) {
    static clock_t now;
    now += CLOCKS_PER_SEC / 100;
    return now;
}

unsigned int sleep(unsigned int seconds) {
    (void)seconds;
    return 0;
}

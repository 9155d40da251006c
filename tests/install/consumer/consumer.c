// SPDX-License-Identifier: MIT
/* A program of a user's own, built against the installed emulation: it
 * includes <libcrlink.h> as it would with the maker's library, writes a word
 * to station 1 of the first KORVEN and reads it back. */
#include <libcrlink.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    crlink_device_type devices[CRLINK_MAX_DEVICES];
    memset(devices, 0, sizeof devices);
    const int found = crlink_devices_find(devices);
    usb_dev_handle* udev = devices[0].usbdev ? crlink_device_open(devices[0].usbdev) : NULL;
    if (udev == NULL) {
        printf("found %d, no controller opened\n", found);
        return 1;
    }
    int q = 0;
    int x = 0;
    long d = 0;
    CAMAC_write(udev, 1, 0, 16, 0xABCDEF, &q, &x);
    const short r = CAMAC_read(udev, 1, 0, 0, &d, &q, &x);
    printf("found %d %s, read %d: D=%lx Q=%d X=%d\n", found, devices[0].SerialString, r, d, q, x);
    crlink_device_close(udev);
    return 0;
}

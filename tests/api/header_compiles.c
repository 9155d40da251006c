// SPDX-License-Identifier: MIT
/* Compiled as C: libcrlink.h must be a plain C header. */
#include <libcrlink.h>

int header_compiles_as_c(void) {
    crlink_device_type devices[CRLINK_MAX_DEVICES] = {{0}};
    usb_dev_handle* udev = 0;
    short (*read)(usb_dev_handle*, int, int, int, long*, int*, int*) = CAMAC_read;
    return devices[0].usbdev == 0 && udev == 0 && read != 0 && sizeof devices[0].SerialString == 8;
}

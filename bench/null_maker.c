/* SPDX-License-Identifier: MIT */
/*
 * A do-nothing stand-in for the maker's library, for bench_front_layer: every
 * function succeeds at once.  Discovery lists one controller whose usbdev
 * is a static usb_device, and opening returns a handle that is never read;
 * the other functions return 0 and leave what their arguments point to as
 * it is.
 *
 * The functions are made from the one list of them (crlink_functions.h):
 * discovery as written below, each of the others as NULL_FUNCTION makes it.
 */
#include <libcrlink.h>

#include "crlink_functions.h"

#include <string.h>

/* A do-nothing function ignores what it is given. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static struct usb_device null_device;
static int null_handle;

int crlink_devices_find(crlink_device_type* devices) {
    devices[0].usbdev = &null_device;
    strcpy(devices[0].SerialString, "NULL001");
    return 1;
}

/* Success: a handle from crlink_device_open, 0 from the rest. */
#define SUCCESS(RESULT)                                                                            \
    _Generic((RESULT)0, usb_dev_handle * : (usb_dev_handle*)&null_handle, default : 0)

#define NULL_FUNCTION(RESULT, NAME, PARAMETERS, ARGUMENTS)                                         \
    RESULT NAME PARAMETERS {                                                                       \
        return SUCCESS(RESULT);                                                                    \
    }
CRLINK_FOR_EACH_HANDLE_FUNCTION(NULL_FUNCTION)

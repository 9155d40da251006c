// SPDX-License-Identifier: MIT
/* A stand-in for the maker's libcrlink.so in the install tests: every
 * function of libcrlink.h, each writing its name to standard error so that a
 * test sees the tools reach this library and not the emulation.  Discovery
 * finds no controller, so the tools stop at their open failure.
 *
 * The functions are made from the one list of them (crlink_functions.h), so
 * that this library always has the header's functions: discovery as written
 * below, and each of the others as STUB_FUNCTION makes it. */
#include <libcrlink.h>

#include "crlink_functions.h"

#include <stdio.h>

/* A stub ignores what it is given. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static void called(const char* name) {
    fprintf(stderr, "stub libcrlink: %s\n", name);
}

int crlink_devices_find(crlink_device_type* devices) {
    called("crlink_devices_find");
    return 0;
}

/* Every other call fails: no handle from crlink_device_open, -1 from the rest. */
#define FAILURE(RESULT) _Generic((RESULT)0, usb_dev_handle * : NULL, default : -1)

#define STUB_FUNCTION(RESULT, NAME, PARAMETERS, ARGUMENTS)                                         \
    RESULT NAME PARAMETERS {                                                                       \
        called(#NAME);                                                                             \
        return FAILURE(RESULT);                                                                    \
    }
CRLINK_FOR_EACH_HANDLE_FUNCTION(STUB_FUNCTION)

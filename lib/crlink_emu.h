/* SPDX-License-Identifier: MIT */
/*
 * crlink_emu.h - the C entry points of the emulated controllers.
 *
 * The emulation answers the fifteen handle functions of libcrlink.h under
 * names of its own, crlink_emu_NAME, with the same parameters and results
 * (generated from the one list in crlink_functions.h) and one parameter
 * more, last: `forced`, where each entry point stores 1 if a CRLINK_FAULTS
 * fail@K or unplug@K item made the call fail and 0 otherwise (the trace's
 * FORCED=1); it may be null.  Its discovery hands out entries of its own
 * type, crlink_emu_device, so that nothing here depends on the layout of a
 * libcrlink.h's crlink_device_type: the front layer copies the entries into
 * whichever table the tools were compiled against.  This header does not
 * include libcrlink.h; it needs only libusb-0.1's usb.h for the usb_device
 * and usb_dev_handle types.
 */
#ifndef CRLINK_EMU_H
#define CRLINK_EMU_H

#include <crlink_functions.h>

#include <usb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One controller found by crlink_emu_crlink_devices_find. */
typedef struct crlink_emu_device {
    struct usb_device* usbdev; /* what crlink_emu_crlink_device_open takes */
    const char* serial;        /* NUL-terminated; valid until the next discovery */
} crlink_emu_device;

/* Attaches the controllers of the latest configuration (config.h's
 * crlink::emu::configure, which the front layer calls with what it read from
 * CRLINK_EMULATE, CRLINK_FAULTS and CRLINK_TIMING) and fills devices[0..]
 * with them, at most `capacity` entries; `forced` as for every entry point.
 * Returns the number of entries filled (0 if none), or -1 if devices is null. */
int crlink_emu_crlink_devices_find(crlink_emu_device* devices, int capacity, int* forced);

/* The parameters of a function of the list, and `forced`. */
#define CRLINK_EMU_PARAMETERS(...) (__VA_ARGS__, int* forced)
#define CRLINK_EMU_DECLARE(RESULT, NAME, PARAMETERS, ARGUMENTS)                                    \
    RESULT crlink_emu_##NAME CRLINK_EMU_PARAMETERS PARAMETERS;
CRLINK_FOR_EACH_HANDLE_FUNCTION(CRLINK_EMU_DECLARE)
#undef CRLINK_EMU_DECLARE
#undef CRLINK_EMU_PARAMETERS

#ifdef __cplusplus
}
#endif

#endif /* CRLINK_EMU_H */

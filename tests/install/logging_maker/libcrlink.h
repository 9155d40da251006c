/* SPDX-License-Identifier: MIT */
/*
 * libcrlink.h of the logging stand-in for the maker's library (the lab-build
 * tests): include/libcrlink.h with a longer SerialString and without
 * CRLINK_MAX_DEVICES, so that a lab build against it shows that the front
 * layer uses the header's own layout and needs no constant of it.
 *
 * libcrlink.h - controller library for the KORVEN (CAMAC) and TASLIN (VME)
 * USB crate controllers.
 *
 * Every call is synchronous.  All calls but discovery and opening take the
 * handle returned by crlink_device_open first.  A call on a null or closed
 * handle, or an operation the controller kind lacks, fails with a negative
 * result.  Lengths are in bytes and time-outs in milliseconds.
 */
#ifndef LIBCRLINK_H
#define LIBCRLINK_H

#include <usb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the device table filled by crlink_devices_find. */
typedef struct crlink_device_typ {
    struct usb_device* usbdev; /* null: no controller in this entry */
    char SerialString[16];     /* serial number, up to 15 characters, NUL-terminated */
} crlink_device_type;

/* Fills devices[0..] with the attached controllers, at most 100
 * entries, and leaves the other entries as they were.
 * Returns the number of controllers found (0 if none). */
int crlink_devices_find(crlink_device_type* devices);

/* Opens the controller of a device-table entry's usbdev.
 * Returns the handle, or null if dev was not handed out by discovery or the
 * controller cannot be opened. */
usb_dev_handle* crlink_device_open(struct usb_device* dev);

/* Releases the handle; it must not be used afterwards.
 * Returns 0, or negative if the handle was not open. */
int crlink_device_close(usb_dev_handle* udev);

/* CAMAC dataway initialise (Z).  Returns 0, negative on failure. */
int CAMAC_Z(usb_dev_handle* udev);

/* CAMAC dataway clear (C).  Returns 0, negative on failure. */
int CAMAC_C(usb_dev_handle* udev);

/* CAMAC dataway inhibit (I): inhibit 1 sets it, 0 removes it.
 * Returns 0, negative on failure. */
int CAMAC_I(usb_dev_handle* udev, int inhibit);

/* Executes CAMAC command N, A, F and stores the Q and X responses and, for
 * F0 to F7, the data word in *D.  Also carries commands without data.
 * Returns 0 or more on success, negative on failure (then nothing is stored). */
short CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X);

/* Executes CAMAC command N, A, F with the data word D (F16 to F23) and stores
 * the Q and X responses.  Returns 0 or more on success, negative on failure. */
int CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X);

/* Loads a readout stack at stack memory address `address`.  stack[0] is the
 * number of words that follow it; each command word is N*512 + A*32 + F.
 * Returns 0, negative on failure. */
int crlink_stack_write(usb_dev_handle* udev, int address, long* stack);

/* Writes `value` to the controller register at `address`.
 * Returns 0, negative on failure. */
int crlink_register_write(usb_dev_handle* udev, int address, long value);

/* Reads acquired data into buffer, at most `length` bytes, waiting at most
 * `timeout` ms.  Returns the number of bytes delivered (> 0), 0 when there is
 * no data, negative on failure. */
int crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout);

/* Reads the controller's USB FIFO into buffer, at most `length` bytes, waiting
 * at most `timeout` ms.  Returns the number of bytes delivered (0 or more),
 * negative on failure or when the FIFO holds no data. */
int crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout);

/* Restarts the controller, which boots the firmware in its flash.  The handle
 * stays usable.  Returns 0, negative on failure. */
int crlink_reset_toggle(usb_dev_handle* udev);

/* Programs the 256 bytes at block into the next flash block; the first call
 * after opening programs block 0.  Returns 0, negative on failure. */
int crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block);

/* Reads the KORVEN register at `address` into *value.
 * Returns 0, negative on failure (then *value is left unchanged). */
int CAMAC_register_read(usb_dev_handle* udev, int address, long* value);

/* Reads the TASLIN register at `address` into *value.
 * Returns 0, negative on failure (then *value is left unchanged). */
int VME_register_read(usb_dev_handle* udev, long address, long* value);

#ifdef __cplusplus
}
#endif

#endif /* LIBCRLINK_H */

/* SPDX-License-Identifier: MIT */
/*
 * The sixteen functions of libcrlink.h, listed once.  Everything that needs
 * the names or the signatures takes them from here: the front layer (which
 * defines NAME, or __wrap_NAME in a lab build), the emulation's own entry
 * points, the call trace and, through cmake/CrlinkFunctions.cmake, the
 * linker's --wrap flags, the build checks and the shared library's exports.
 *
 * FUNCTION(RESULT, NAME, (PARAMETERS), (ARGUMENTS)), one line each;
 * cmake/CrlinkFunctions.cmake reads the NAME of every line that starts with
 * "FUNCTION(", so keep one function a line.
 *
 * CRLINK_FOR_EACH_FUNCTION(FUNCTION): all sixteen.
 * CRLINK_FOR_EACH_HANDLE_FUNCTION(FUNCTION): the fifteen that take no device table
 * (all but crlink_devices_find), whose signatures the emulation shares and
 * which each backend of the front layer answers from its table of functions.
 * CRLINK_FOR_EACH_CALL_FUNCTION(FUNCTION): the thirteen calls on an open
 * handle (all but discovery, open and close), each with its row of trace
 * line and replay in front/calls.h.  A new function goes here.
 */
#ifndef CRLINK_FUNCTIONS_H
#define CRLINK_FUNCTIONS_H

/* clang-format off */
#define CRLINK_FOR_EACH_FUNCTION(FUNCTION) \
FUNCTION(int, crlink_devices_find, (crlink_device_type* devices), (devices)) \
CRLINK_FOR_EACH_HANDLE_FUNCTION(FUNCTION)

#define CRLINK_FOR_EACH_HANDLE_FUNCTION(FUNCTION) \
FUNCTION(usb_dev_handle*, crlink_device_open, (struct usb_device* dev), (dev)) \
FUNCTION(int, crlink_device_close, (usb_dev_handle* udev), (udev)) \
CRLINK_FOR_EACH_CALL_FUNCTION(FUNCTION)

#define CRLINK_FOR_EACH_CALL_FUNCTION(FUNCTION) \
FUNCTION(int, CAMAC_Z, (usb_dev_handle* udev), (udev)) \
FUNCTION(int, CAMAC_C, (usb_dev_handle* udev), (udev)) \
FUNCTION(int, CAMAC_I, (usb_dev_handle* udev, int inhibit), (udev, inhibit)) \
FUNCTION(short, CAMAC_read, (usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X), (udev, N, A, F, D, Q, X)) \
FUNCTION(int, CAMAC_write, (usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X), (udev, N, A, F, D, Q, X)) \
FUNCTION(int, crlink_stack_write, (usb_dev_handle* udev, int address, long* stack), (udev, address, stack)) \
FUNCTION(int, crlink_register_write, (usb_dev_handle* udev, int address, long value), (udev, address, value)) \
FUNCTION(int, crlink_bulk_read, (usb_dev_handle* udev, void* buffer, int length, int timeout), (udev, buffer, length, timeout)) \
FUNCTION(int, crlink_usbfifo_read, (usb_dev_handle* udev, int* buffer, int length, int timeout), (udev, buffer, length, timeout)) \
FUNCTION(int, crlink_reset_toggle, (usb_dev_handle* udev), (udev)) \
FUNCTION(int, crlink_flashblock_program, (usb_dev_handle* udev, unsigned char* block), (udev, block)) \
FUNCTION(int, CAMAC_register_read, (usb_dev_handle* udev, int address, long* value), (udev, address, value)) \
FUNCTION(int, VME_register_read, (usb_dev_handle* udev, long address, long* value), (udev, address, value))
/* clang-format on */

#endif /* CRLINK_FUNCTIONS_H */

// SPDX-License-Identifier: MIT
/* A stand-in for the maker's libcrlink.so in the install tests: every
 * function of libcrlink.h, each writing its name to standard error so that a
 * test sees the tools reach this library and not the emulation.  Discovery
 * finds no controller, so the tools stop at their open failure. */
#include <libcrlink.h>

#include <stdio.h>

static void called(const char* name) {
    fprintf(stderr, "stub libcrlink: %s\n", name);
}

int crlink_devices_find(crlink_device_type* devices) {
    (void)devices;
    called("crlink_devices_find");
    return 0;
}

usb_dev_handle* crlink_device_open(struct usb_device* dev) {
    (void)dev;
    called("crlink_device_open");
    return 0;
}

int crlink_device_close(usb_dev_handle* udev) {
    (void)udev;
    called("crlink_device_close");
    return -1;
}

int CAMAC_Z(usb_dev_handle* udev) {
    (void)udev;
    called("CAMAC_Z");
    return -1;
}

int CAMAC_C(usb_dev_handle* udev) {
    (void)udev;
    called("CAMAC_C");
    return -1;
}

int CAMAC_I(usb_dev_handle* udev, int inhibit) {
    (void)udev, (void)inhibit;
    called("CAMAC_I");
    return -1;
}

short CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    (void)udev, (void)N, (void)A, (void)F, (void)D, (void)Q, (void)X;
    called("CAMAC_read");
    return -1;
}

int CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    (void)udev, (void)N, (void)A, (void)F, (void)D, (void)Q, (void)X;
    called("CAMAC_write");
    return -1;
}

int crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    (void)udev, (void)address, (void)stack;
    called("crlink_stack_write");
    return -1;
}

int crlink_register_write(usb_dev_handle* udev, int address, long value) {
    (void)udev, (void)address, (void)value;
    called("crlink_register_write");
    return -1;
}

int crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    (void)udev, (void)buffer, (void)length, (void)timeout;
    called("crlink_bulk_read");
    return -1;
}

int crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    (void)udev, (void)buffer, (void)length, (void)timeout;
    called("crlink_usbfifo_read");
    return -1;
}

int crlink_reset_toggle(usb_dev_handle* udev) {
    (void)udev;
    called("crlink_reset_toggle");
    return -1;
}

int crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    (void)udev, (void)block;
    called("crlink_flashblock_program");
    return -1;
}

int CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    (void)udev, (void)address, (void)value;
    called("CAMAC_register_read");
    return -1;
}

int VME_register_read(usb_dev_handle* udev, long address, long* value) {
    (void)udev, (void)address, (void)value;
    called("VME_register_read");
    return -1;
}

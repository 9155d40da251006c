/* SPDX-License-Identifier: MIT */
/*
 * A do-nothing stand-in for the maker's library, for bench_front_layer: every
 * function succeeds at once.  Discovery lists one controller whose usbdev
 * is a static usb_device, and opening returns a handle that is never read.
 */
#include <libcrlink.h>

#include <string.h>

static struct usb_device null_device;
static int null_handle;

int crlink_devices_find(crlink_device_type* devices) {
    devices[0].usbdev = &null_device;
    strcpy(devices[0].SerialString, "NULL001");
    return 1;
}
usb_dev_handle* crlink_device_open(struct usb_device* dev) {
    return dev ? (usb_dev_handle*)&null_handle : NULL;
}
int crlink_device_close(usb_dev_handle* udev) {
    return udev ? 0 : -1;
}
int CAMAC_Z(usb_dev_handle* udev) {
    return udev ? 0 : -1;
}
int CAMAC_C(usb_dev_handle* udev) {
    return udev ? 0 : -1;
}
int CAMAC_I(usb_dev_handle* udev, int inhibit) {
    return udev && inhibit >= 0 ? 0 : -1;
}
short CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    (void)N, (void)A, (void)F, (void)D;
    *Q = *X = 1;
    return udev ? 0 : -1;
}
int CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    (void)N, (void)A, (void)F, (void)D;
    *Q = *X = 1;
    return udev ? 0 : -1;
}
int crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    (void)address, (void)stack;
    return udev ? 0 : -1;
}
int crlink_register_write(usb_dev_handle* udev, int address, long value) {
    (void)address, (void)value;
    return udev ? 0 : -1;
}
int crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    (void)buffer, (void)length, (void)timeout;
    return udev ? 0 : -1;
}
int crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    (void)buffer, (void)length, (void)timeout;
    return -1 + 0 * (udev != NULL);
}
int crlink_reset_toggle(usb_dev_handle* udev) {
    return udev ? 0 : -1;
}
int crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    (void)block;
    return udev ? 0 : -1;
}
int CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    (void)address;
    *value = 0;
    return udev ? 0 : -1;
}
int VME_register_read(usb_dev_handle* udev, long address, long* value) {
    (void)address;
    *value = 0;
    return udev ? 0 : -1;
}

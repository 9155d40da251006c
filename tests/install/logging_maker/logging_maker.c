/* SPDX-License-Identifier: MIT */
/*
 * A logging stand-in for the maker's library, for the lab-build tests.
 *
 * Every call appends one line to the file that CRTEST_MAKER_LOG names
 * (nothing when it is unset): the call in the form of the call trace's call
 * part ("CAMAC_write 1 0 16 1193046"), so that a test can compare the two.
 * A call on a handle that this library did not hand out (or an open of a
 * usb_device that its discovery did not list) is logged before it as
 * "FOREIGN NAME".
 * Discovery lists the controllers whose serials CRTEST_MAKER_SERIALS
 * gives, comma-separated (unset: LAB-CAMAC-0001,LAB-CAMAC-0002, longer than
 * include/libcrlink.h's SerialString holds).  Every call succeeds; reads
 * return fixed values and no data.
 *
 * The functions are made from the one list of them (crlink_functions.h), so
 * that this library always has the header's functions: discovery as written
 * below, and each of the others as LOGGING_FUNCTION makes it, calling its
 * logged_NAME below.  A function added to the list does not build here
 * until it has its logged_NAME, with the list's parameters.
 */
#include "libcrlink.h"

#include "crlink_functions.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each library function formats its arguments into one line through log_call and then returns a
   fixed answer, without looking at the handle it is given. Discovery has to come before opening:
   it fills the caller's table from listed and sets listed_count, which crlink_device_open searches
   to turn a device pointer back into its index. Apart from that the calls share only the log file. */
enum { kMaxListed = 8, kBlockBytes = 256, kMaxStackWords = 255 };

static struct usb_device listed[kMaxListed];
static int listed_count;
static int handle_object;

static void log_call(const char* format, ...) {
    const char* path = getenv("CRTEST_MAKER_LOG");
    if (!path) {
        return;
    }
    FILE* log = fopen(path, "a");
    if (!log) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fclose(log);
}

/* The body of each function but discovery, with the list's parameters. */
#define DECLARE_LOGGED(RESULT, NAME, PARAMETERS, ARGUMENTS) static RESULT logged_##NAME PARAMETERS;
CRLINK_FOR_EACH_HANDLE_FUNCTION(DECLARE_LOGGED)

int crlink_devices_find(crlink_device_type* devices) {
    log_call("crlink_devices_find");
    const char* serials = getenv("CRTEST_MAKER_SERIALS");
    char text[256];
    /* strtok writes into the text it cuts, so it works on a copy and leaves the environment as it
       was; the copy holds at most 255 characters. */
    snprintf(text, sizeof text, "%s", serials ? serials : "LAB-CAMAC-0001,LAB-CAMAC-0002");
    listed_count = 0;
    /* strtok skips empty items, so "A,,B" lists two controllers; entries past kMaxListed are
       dropped. */
    for (char* serial = strtok(text, ","); serial && listed_count < kMaxListed;
         serial = strtok(NULL, ",")) {
        devices[listed_count].usbdev = &listed[listed_count];
        snprintf(devices[listed_count].SerialString, sizeof devices[listed_count].SerialString,
                 "%s", serial);
        ++listed_count;
    }
    return listed_count;
}

static usb_dev_handle* logged_crlink_device_open(struct usb_device* dev) {
    int index = -1;
    for (int i = 0; i < listed_count; ++i) {
        if (dev == &listed[i]) {
            index = i;
        }
    }
    log_call("crlink_device_open %d", index);
    return index >= 0 ? (usb_dev_handle*)&handle_object : NULL;
}

static int logged_crlink_device_close(usb_dev_handle* udev) {
    (void)udev;
    log_call("crlink_device_close");
    return 0;
}

static int logged_CAMAC_Z(usb_dev_handle* udev) {
    (void)udev;
    log_call("CAMAC_Z");
    return 0;
}

static int logged_CAMAC_C(usb_dev_handle* udev) {
    (void)udev;
    log_call("CAMAC_C");
    return 0;
}

static int logged_CAMAC_I(usb_dev_handle* udev, int inhibit) {
    (void)udev;
    log_call("CAMAC_I %d", inhibit);
    return 0;
}

static short logged_CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    (void)udev;
    log_call("CAMAC_read %d %d %d", N, A, F);
    if (D && F >= 0 && F <= 7) {
        *D = 0;
    }
    *Q = 1;
    *X = 1;
    return 0;
}

static int logged_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    (void)udev;
    log_call("CAMAC_write %d %d %d %ld", N, A, F, D);
    *Q = 1;
    *X = 1;
    return 0;
}

static int logged_crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    (void)udev;
    char words[16 * (kMaxStackWords + 2)] = "";
    const long count = stack[0] >= 0 && stack[0] <= kMaxStackWords ? stack[0] + 1 : 1;
    size_t used = 0;
    for (long i = 0; i < count; ++i) {
        used += (size_t)snprintf(words + used, sizeof words - used, " %ld", stack[i]);
    }
    log_call("crlink_stack_write %d%s", address, words);
    return 0;
}

static int logged_crlink_register_write(usb_dev_handle* udev, int address, long value) {
    (void)udev;
    log_call("crlink_register_write %d %ld", address, value);
    return 0;
}

static int logged_crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    (void)udev, (void)buffer;
    log_call("crlink_bulk_read %d %d", length, timeout);
    return 0;
}

static int logged_crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    (void)udev, (void)buffer;
    log_call("crlink_usbfifo_read %d %d", length, timeout);
    return -1;
}

static int logged_crlink_reset_toggle(usb_dev_handle* udev) {
    (void)udev;
    log_call("crlink_reset_toggle");
    return 0;
}

static int logged_crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    (void)udev;
    char hex[2 * kBlockBytes + 1];
    for (int i = 0; i < kBlockBytes; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", block[i]);
    }
    log_call("crlink_flashblock_program %s", hex);
    return 0;
}

static int logged_CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    (void)udev;
    log_call("CAMAC_register_read %d", address);
    *value = 0x1234;
    return 0;
}

static int logged_VME_register_read(usb_dev_handle* udev, long address, long* value) {
    (void)udev;
    log_call("VME_register_read %ld", address);
    *value = 0x1234;
    return 0;
}

/* The first of a call's arguments. */
static const void* first_of(const void* first, ...) {
    return first;
}

/* Logs "FOREIGN NAME" unless `first`, the call's first argument, is what this
 * library handed out: a usb_device of its discovery for an open, its handle
 * for every other call. */
static void check_first(const char* name, const void* first) {
    int known = first == (const void*)&handle_object;
    if (strcmp(name, "crlink_device_open") == 0) {
        known = 0;
        for (int i = 0; i < listed_count; ++i) {
            known |= first == (const void*)&listed[i];
        }
    }
    if (!known) {
        log_call("FOREIGN %s", name);
    }
}

#define LOGGING_FUNCTION(RESULT, NAME, PARAMETERS, ARGUMENTS)                                      \
    RESULT NAME PARAMETERS {                                                                       \
        check_first(#NAME, first_of ARGUMENTS);                                                    \
        return logged_##NAME ARGUMENTS;                                                            \
    }
CRLINK_FOR_EACH_HANDLE_FUNCTION(LOGGING_FUNCTION)

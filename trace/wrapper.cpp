// SPDX-License-Identifier: MIT
// The tracing wrapper around the maker's controller library.  A build with
// CRLINK_LIBRARY links every tool with -Wl,--wrap=NAME for each function of
// libcrlink.h, so the tools' calls land here (__wrap_NAME) and go on to the
// maker's function (__real_NAME); nothing is loaded at run time.  With
// CRLINK_TRACE set each call writes the same trace line as the emulation
// does.  With it unset a call costs one branch: each wrapper then ends in a
// tail call of the maker's function.

#include "call_trace.h"

#include <cstdlib>

// The names __real_NAME and __wrap_NAME are the linker's (--wrap), so they
// are reserved identifiers by design.
// NOLINTBEGIN(bugprone-reserved-identifier)

extern "C" {

int __real_crlink_devices_find(crlink_device_type* devices);
usb_dev_handle* __real_crlink_device_open(struct usb_device* dev);
int __real_crlink_device_close(usb_dev_handle* udev);
int __real_CAMAC_Z(usb_dev_handle* udev);
int __real_CAMAC_C(usb_dev_handle* udev);
int __real_CAMAC_I(usb_dev_handle* udev, int inhibit);
short __real_CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X);
int __real_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X);
int __real_crlink_stack_write(usb_dev_handle* udev, int address, long* stack);
int __real_crlink_register_write(usb_dev_handle* udev, int address, long value);
int __real_crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout);
int __real_crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout);
int __real_crlink_reset_toggle(usb_dev_handle* udev);
int __real_crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block);
int __real_CAMAC_register_read(usb_dev_handle* udev, int address, long* value);
int __real_VME_register_read(usb_dev_handle* udev, long address, long* value);

// Tells our emulation, when it is the library behind this wrapper, that the
// wrapper writes the trace: each call then gets one line, not two.
__attribute__((visibility("default"))) extern const int crlink_trace_wrapper;
const int crlink_trace_wrapper = 1;

} // extern "C"

namespace {

// The wrapper's one piece of state: the trace of the process.  A namespace
// scope object, so that no call pays for the guard of a function's static.
crlink::trace::CallTrace wrapped;

bool use_trace_path() {
    const char* path = std::getenv("CRLINK_TRACE");
    wrapped.use_path(path ? path : "");
    return true;
}

// Calls made before the first discovery are traced too, as in the emulation.
// Initialised after `wrapped`, which it sets up.
const bool kTracePathRead = use_trace_path();

} // namespace

extern "C" {

// The trace path is read afresh at each discovery, as the emulation does.
int __wrap_crlink_devices_find(crlink_device_type* devices) {
    use_trace_path();
    const int found = __real_crlink_devices_find(devices);
    if (wrapped.enabled()) {
        wrapped.devices_find(devices, found);
    }
    return found;
}

usb_dev_handle* __wrap_crlink_device_open(struct usb_device* dev) {
    if (!wrapped.enabled()) {
        return __real_crlink_device_open(dev);
    }
    usb_dev_handle* udev = __real_crlink_device_open(dev);
    wrapped.device_open(dev, udev);
    return udev;
}

int __wrap_crlink_device_close(usb_dev_handle* udev) {
    if (!wrapped.enabled()) {
        return __real_crlink_device_close(udev);
    }
    const int result = __real_crlink_device_close(udev);
    wrapped.device_close(result);
    return result;
}

int __wrap_CAMAC_Z(usb_dev_handle* udev) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_Z(udev);
    }
    const int result = __real_CAMAC_Z(udev);
    wrapped.camac_z(result);
    return result;
}

int __wrap_CAMAC_C(usb_dev_handle* udev) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_C(udev);
    }
    const int result = __real_CAMAC_C(udev);
    wrapped.camac_c(result);
    return result;
}

int __wrap_CAMAC_I(usb_dev_handle* udev, int inhibit) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_I(udev, inhibit);
    }
    const int result = __real_CAMAC_I(udev, inhibit);
    wrapped.camac_i(inhibit, result);
    return result;
}

short __wrap_CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_read(udev, N, A, F, D, Q, X);
    }
    const short result = __real_CAMAC_read(udev, N, A, F, D, Q, X);
    wrapped.camac_read(N, A, F, D, Q, X, result);
    return result;
}

int __wrap_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_write(udev, N, A, F, D, Q, X);
    }
    const int result = __real_CAMAC_write(udev, N, A, F, D, Q, X);
    wrapped.camac_write(N, A, F, D, Q, X, result);
    return result;
}

int __wrap_crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    if (!wrapped.enabled()) {
        return __real_crlink_stack_write(udev, address, stack);
    }
    const int result = __real_crlink_stack_write(udev, address, stack);
    wrapped.stack_write(address, stack, result);
    return result;
}

int __wrap_crlink_register_write(usb_dev_handle* udev, int address, long value) {
    if (!wrapped.enabled()) {
        return __real_crlink_register_write(udev, address, value);
    }
    const int result = __real_crlink_register_write(udev, address, value);
    wrapped.register_write(address, value, result);
    return result;
}

int __wrap_crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    if (!wrapped.enabled()) {
        return __real_crlink_bulk_read(udev, buffer, length, timeout);
    }
    const int result = __real_crlink_bulk_read(udev, buffer, length, timeout);
    wrapped.bulk_read(buffer, length, timeout, result);
    return result;
}

int __wrap_crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    if (!wrapped.enabled()) {
        return __real_crlink_usbfifo_read(udev, buffer, length, timeout);
    }
    const int result = __real_crlink_usbfifo_read(udev, buffer, length, timeout);
    wrapped.usbfifo_read(buffer, length, timeout, result);
    return result;
}

int __wrap_crlink_reset_toggle(usb_dev_handle* udev) {
    if (!wrapped.enabled()) {
        return __real_crlink_reset_toggle(udev);
    }
    const int result = __real_crlink_reset_toggle(udev);
    wrapped.reset_toggle(result);
    return result;
}

int __wrap_crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    if (!wrapped.enabled()) {
        return __real_crlink_flashblock_program(udev, block);
    }
    const int result = __real_crlink_flashblock_program(udev, block);
    wrapped.flashblock_program(block, result);
    return result;
}

int __wrap_CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    if (!wrapped.enabled()) {
        return __real_CAMAC_register_read(udev, address, value);
    }
    const int result = __real_CAMAC_register_read(udev, address, value);
    wrapped.camac_register_read(address, value, result);
    return result;
}

int __wrap_VME_register_read(usb_dev_handle* udev, long address, long* value) {
    if (!wrapped.enabled()) {
        return __real_VME_register_read(udev, address, value);
    }
    const int result = __real_VME_register_read(udev, address, value);
    wrapped.vme_register_read(address, value, result);
    return result;
}

} // extern "C"

// NOLINTEND(bugprone-reserved-identifier)

// The library entry point: the C functions of libcrlink.h, implemented on the
// emulated bus.  Each function checks its handle and arguments, applies the
// faults in force (every CRLINK_FAULTS item is decided here, nowhere else),
// lets the emulated controller do the work and writes its trace line.
// Failures return -1.

// The public functions keep default visibility in the shared library; all
// else in it is hidden.  This must be the first declaration they see.
#pragma GCC visibility push(default)
#include <libcrlink.h>
#pragma GCC visibility pop

#include "bus.h"

#include <algorithm>
#include <cstring>

namespace {

using crlink::emu::Bus;
using crlink::emu::Controller;
using crlink::emu::is_read_function;
using crlink::emu::is_write_function;
using crlink::emu::ReadoutStack;
using crlink::emu::TraceLine;

constexpr int failure = -1;
constexpr unsigned char forced_fill = 0xA5; // bytes delivered by a forced read result

Bus& bus() {
    return Bus::instance();
}

template <class... Args> void trace(const char* function, long long result, Args... args) {
    if (bus().trace().enabled()) {
        TraceLine line(function);
        (line.arg(static_cast<long long>(args)), ...);
        bus().trace().write(line, result);
    }
}

Controller* korven(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    return c && c->is_korven() ? c : nullptr;
}

Controller* taslin(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    return c && !c->is_korven() ? c : nullptr;
}

bool valid_buffer(const void* buffer, int length) {
    return length >= 0 && (buffer || length == 0);
}

// A forced result above 0 delivers that many fill bytes, at most `length`.
int deliver_forced(int forced, void* buffer, int length) {
    if (forced <= 0) {
        return forced;
    }
    const int count = std::min(forced, length);
    if (count > 0) {
        std::memset(buffer, forced_fill, static_cast<std::size_t>(count));
    }
    return count;
}

int camac_command(usb_dev_handle* udev, int n, int a, int f, long data, long* d, int* q, int* x) {
    Controller* c = korven(udev);
    if (!c || bus().faults().camac || !q || !x) {
        return failure;
    }
    const auto reply = c->crate().execute(n, a, f, data);
    *q = reply.q ? 1 : 0;
    *x = reply.x ? 1 : 0;
    if (reply.data && d) {
        *d = static_cast<long>(*reply.data);
    }
    return 0;
}

short camac_read(usb_dev_handle* udev, int n, int a, int f, long* d, int* q, int* x) {
    if (is_write_function(f) ||
        (is_read_function(f) && !d)) { // a write needs its data word: CAMAC_write
        return failure;
    }
    return static_cast<short>(camac_command(udev, n, a, f, 0, d, q, x));
}

int dataway(usb_dev_handle* udev, void (*operation)(crlink::emu::Crate&)) {
    Controller* c = korven(udev);
    if (!c) {
        return failure;
    }
    operation(c->crate());
    return 0;
}

// The count word, if it is one the controller accepts.
bool valid_count(long count) {
    return count >= 0 && count <= ReadoutStack::max_words;
}

int stack_write(usb_dev_handle* udev, int address, const long* stack) {
    Controller* c = korven(udev);
    if (!c || !stack || !valid_count(stack[0])) {
        return failure;
    }
    const std::span<const long> commands(stack + 1, static_cast<std::size_t>(stack[0]));
    return c->load_stack(address, commands) ? 0 : failure;
}

int register_read(Controller* c, long address, long* value) {
    if (!c || !value || bus().faults().register_read || address < 0 ||
        address >= Controller::registers) {
        return failure;
    }
    const auto& forced_id = bus().faults().firmware_id;
    if (address == 0 && forced_id) {
        *value = static_cast<long>(*forced_id);
        return 0;
    }
    const auto stored = c->read_register(static_cast<int>(address));
    if (!stored) {
        return failure;
    }
    *value = *stored;
    return 0;
}

int bulk_read(usb_dev_handle* udev, void* buffer, int length) {
    Controller* c = korven(udev);
    if (!c || !valid_buffer(buffer, length)) {
        return failure;
    }
    if (bus().faults().bulk.active()) {
        return deliver_forced(bus().faults().bulk.next(0), buffer, length);
    }
    return static_cast<int>(
        c->bulk_read(static_cast<unsigned char*>(buffer), static_cast<std::size_t>(length)));
}

int usbfifo_read(usb_dev_handle* udev, int* buffer, int length) {
    Controller* c = taslin(udev);
    if (!c || !valid_buffer(buffer, length)) {
        return failure;
    }
    if (bus().faults().fifo.active()) {
        return deliver_forced(bus().faults().fifo.next(failure), buffer, length);
    }
    const auto delivered =
        c->fifo_read(reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(length));
    return delivered ? static_cast<int>(*delivered) : failure;
}

int flashblock_program(usb_dev_handle* udev, const unsigned char* block) {
    Controller* c = bus().controller_of(udev);
    if (!c || !block || bus().faults().flash) {
        return failure;
    }
    return c->program_flash_block(block) ? 0 : failure;
}

} // namespace

extern "C" {

int crlink_devices_find(crlink_device_type* devices) {
    const int found = devices ? bus().find(devices) : failure;
    trace("crlink_devices_find", found);
    return found;
}

usb_dev_handle* crlink_device_open(struct usb_device* dev) {
    const int index = bus().index_of(dev);
    usb_dev_handle* udev = bus().faults().open ? nullptr : bus().open(index);
    trace("crlink_device_open", udev ? 1 : 0, index);
    return udev;
}

int crlink_device_close(usb_dev_handle* udev) {
    const int result = bus().close(udev) ? 0 : failure;
    trace("crlink_device_close", result);
    return result;
}

int CAMAC_Z(usb_dev_handle* udev) {
    const int result = dataway(udev, [](crlink::emu::Crate& crate) { crate.initialise(); });
    trace("CAMAC_Z", result);
    return result;
}

int CAMAC_C(usb_dev_handle* udev) {
    const int result = dataway(udev, [](crlink::emu::Crate& crate) { crate.clear(); });
    trace("CAMAC_C", result);
    return result;
}

int CAMAC_I(usb_dev_handle* udev, int inhibit) {
    int result = failure;
    if (Controller* c = korven(udev)) {
        c->crate().set_inhibit(inhibit != 0);
        result = 0;
    }
    trace("CAMAC_I", result, inhibit);
    return result;
}

short CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    const short result = camac_read(udev, N, A, F, D, Q, X);
    trace("CAMAC_read", result, N, A, F);
    return result;
}

int CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    const int result = camac_command(udev, N, A, F, D, nullptr, Q, X);
    trace("CAMAC_write", result, N, A, F, D);
    return result;
}

int crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    const int result = stack_write(udev, address, stack);
    if (bus().trace().enabled()) {
        TraceLine line("crlink_stack_write");
        line.arg(address);
        if (stack) {
            const long words = valid_count(stack[0]) ? stack[0] + 1 : 1;
            for (long i = 0; i < words; ++i) {
                line.arg(stack[i]);
            }
        }
        bus().trace().write(line, result);
    }
    return result;
}

int crlink_register_write(usb_dev_handle* udev, int address, long value) {
    Controller* c = bus().controller_of(udev);
    const int result = c && c->write_register(address, value) ? 0 : failure;
    trace("crlink_register_write", result, address, value);
    return result;
}

int crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    const int result = bulk_read(udev, buffer, length);
    trace("crlink_bulk_read", result, length, timeout);
    return result;
}

int crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    const int result = usbfifo_read(udev, buffer, length);
    trace("crlink_usbfifo_read", result, length, timeout);
    return result;
}

int crlink_reset_toggle(usb_dev_handle* udev) {
    int result = failure;
    if (Controller* c = bus().controller_of(udev)) {
        c->reset();
        result = 0;
    }
    trace("crlink_reset_toggle", result);
    return result;
}

int crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    const int result = flashblock_program(udev, block);
    if (bus().trace().enabled()) {
        TraceLine line("crlink_flashblock_program");
        if (block) {
            line.hex(block, crlink::emu::Flash::block_size);
        }
        bus().trace().write(line, result);
    }
    return result;
}

int CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    const int result = register_read(korven(udev), address, value);
    trace("CAMAC_register_read", result, address);
    return result;
}

int VME_register_read(usb_dev_handle* udev, long address, long* value) {
    const int result = register_read(taslin(udev), address, value);
    trace("VME_register_read", result, address);
    return result;
}

} // extern "C"

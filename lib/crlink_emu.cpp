// SPDX-License-Identifier: MIT
// The emulation's entry points (crlink_emu.h): the functions of libcrlink.h
// under names of their own, implemented on the emulated bus.  Each function
// counts the call (and says through `forced` whether a fail@K or unplug@K
// item fails it), checks its handle and arguments, applies the faults in
// force (every CRLINK_FAULTS item is decided here and in the bus, nowhere
// else) and lets the emulated controller do the work.  Failures return -1.
// The trace and replay are the front layer's (front/), which calls these.

#include "crlink_emu.h"

#include "bus.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

using crlink::emu::Bus;
using crlink::emu::Controller;
using crlink::emu::is_read_function;
using crlink::emu::is_write_function;
using crlink::emu::ReadoutStack;

// The integer entry points return this value for forced failures and refused arguments alike; only
// `forced` tells the two apart.
constexpr int kFailure = -1;
constexpr unsigned char kForcedFill = 0xA5; // bytes delivered by a forced read result

// The result of `body`, or the failure result of the function when `body`
// raises an exception, which a C caller could not take.
template <class Result, class Body> Result guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            return static_cast<Result>(kFailure);
        }
    }
}

Bus& bus() {
    return Bus::instance();
}

// Takes the call's round trip and counts it; true if a fault item makes it
// fail, as `forced` says.
bool forced_failure(int* forced) {
    bus().round_trip();
    const bool fails = bus().forced_failure();
    if (forced) {
        *forced = fails ? 1 : 0;
    }
    return fails;
}

// The controller of an open handle, brought up to now (the events of a
// continuous trigger that are due); null for any other handle.
Controller* controller(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    if (c) {
        c->catch_up();
    }
    return c;
}

// The CAMAC side of an open handle's controller, null if it has none.
crlink::emu::CamacSide* camac_side(const usb_dev_handle* udev) {
    Controller* c = controller(udev);
    return c ? c->camac() : nullptr;
}

// An open handle's controller if it is a VME controller, else null.
Controller* vme_controller(const usb_dev_handle* udev) {
    Controller* c = controller(udev);
    return c && c->traits().vme ? c : nullptr;
}

Controller* camac_controller(const usb_dev_handle* udev) {
    Controller* c = controller(udev);
    return c && c->traits().camac ? c : nullptr;
}

// Refusing negative lengths here is what makes the later casts to size_t valid; a null buffer
// passes only with length 0.
bool valid_buffer(const void* buffer, int length) {
    return length >= 0 && (buffer || length == 0);
}

// A forced result above 0 delivers that many fill bytes, at most `length`.
int deliver_forced(int forced, void* buffer, int length) {
    if (forced <= 0) {
        return forced;
    }
    // A forced 3 with length 8 fills three bytes and leaves the other five alone; a forced 8 with
    // length 3 is cut to 3.
    const int count = std::min(forced, length);
    if (count > 0) {
        std::memset(buffer, kForcedFill, static_cast<std::size_t>(count));
    }
    return count;
}

int camac_command(usb_dev_handle* udev, int n, int a, int f, long data, long* d, int* q, int* x) {
    crlink::emu::CamacSide* camac = camac_side(udev);
    // Tested before execute, so a refused command has no effect on the crate. Unlike d, which may
    // be null, q and x are mandatory.
    if (!camac || bus().faults().camac || !q || !x) {
        return kFailure;
    }
    const auto reply = camac->crate.execute(n, a, f, data);
    *q = reply.q ? 1 : 0;
    *x = reply.x ? 1 : 0;
    // Data is stored only if the command produced some and the caller wants it; otherwise *d keeps
    // its value.
    if (reply.data && d) {
        *d = static_cast<long>(*reply.data);
    }
    return 0;
}

short camac_read(usb_dev_handle* udev, int n, int a, int f, long* d, int* q, int* x) {
    // A read function without d is refused before it runs, so no data is read and then lost.
    // Control functions may leave d null.
    if (is_write_function(f) ||
        (is_read_function(f) && !d)) { // a write needs its data word: CAMAC_write
        return kFailure;
    }
    return static_cast<short>(camac_command(udev, n, a, f, 0, d, q, x));
}

// Takes a plain function pointer, so the operations passed in must not capture anything.
int dataway(usb_dev_handle* udev, void (*operation)(crlink::emu::Crate&)) {
    crlink::emu::CamacSide* camac = camac_side(udev);
    if (!camac) {
        return kFailure;
    }
    operation(camac->crate);
    return 0;
}

// The count word, if it is one the controller accepts.
bool valid_count(long count) {
    return count >= 0 && count <= ReadoutStack::kMaxWords;
}

int stack_write(usb_dev_handle* udev, int address, const long* stack) {
    Controller* c = camac_controller(udev);
    // Null is ruled out before stack[0] is read, and the count is checked before it sizes the span
    // below.
    if (!c || !stack || !valid_count(stack[0])) {
        return kFailure;
    }
    // The words start after the count: {3, a, b, c} passes a, b, c. load_stack may still refuse
    // the address or the words, which gives -1.
    const std::span<const long> commands(stack + 1, static_cast<std::size_t>(stack[0]));
    return c->load_stack(address, commands) ? 0 : kFailure;
}

int register_read(Controller* c, long address, long* value) {
    // The range check works on the long, so a large VME address is refused instead of being cut
    // down to a valid register number by the cast to int.
    if (!c || !value || bus().faults().register_read || address < 0 ||
        address >= Controller::kRegisters) {
        return kFailure;
    }
    const auto& forced_id = bus().faults().firmware_id;
    // The forced ID answers register 0 without reading the controller; other addresses still go to
    // it.
    if (address == 0 && forced_id) {
        *value = static_cast<long>(*forced_id);
        return 0;
    }
    const auto stored = c->read_register(static_cast<int>(address));
    if (!stored) {
        return kFailure;
    }
    *value = *stored;
    return 0;
}

int bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    Controller* c = camac_controller(udev);
    if (!c || !valid_buffer(buffer, length)) {
        return kFailure;
    }
    if (bus().faults().bulk.active()) {
        return deliver_forced(bus().faults().bulk.next(0), buffer, length);
    }
    return static_cast<int>(c->read_acquired(static_cast<unsigned char*>(buffer),
                                             static_cast<std::size_t>(length), timeout));
}

int usbfifo_read(usb_dev_handle* udev, int* buffer, int length) {
    Controller* c = controller(udev);
    crlink::emu::UsbFifo* fifo = c ? c->fifo() : nullptr;
    if (!fifo || !valid_buffer(buffer, length)) {
        return kFailure;
    }
    if (bus().faults().fifo.active()) {
        return deliver_forced(bus().faults().fifo.next(kFailure), buffer, length);
    }
    const auto delivered =
        fifo->read(reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(length));
    return delivered ? static_cast<int>(*delivered) : kFailure;
}

int flashblock_program(usb_dev_handle* udev, const unsigned char* block) {
    Controller* c = controller(udev);
    if (!c || !block || bus().faults().flash) {
        return kFailure;
    }
    return c->program_flash_block(block) ? 0 : kFailure;
}

} // namespace

extern "C" {

int crlink_emu_crlink_devices_find(crlink_emu_device* devices, int capacity, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return bus().find(devices, capacity);
    });
}

usb_dev_handle* crlink_emu_crlink_device_open(struct usb_device* dev, int* forced) {
    return guarded<usb_dev_handle*>([&]() -> usb_dev_handle* {
        if (forced_failure(forced)) {
            return nullptr;
        }
        return bus().faults().open ? nullptr : bus().open(bus().index_of(dev));
    });
}

int crlink_emu_crlink_device_close(usb_dev_handle* udev, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return bus().close(udev) ? 0 : kFailure;
    });
}

int crlink_emu_CAMAC_Z(usb_dev_handle* udev, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return dataway(udev, [](crlink::emu::Crate& crate) { crate.initialise(); });
    });
}

int crlink_emu_CAMAC_C(usb_dev_handle* udev, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return dataway(udev, [](crlink::emu::Crate& crate) { crate.clear(); });
    });
}

int crlink_emu_CAMAC_I(usb_dev_handle* udev, int inhibit, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        crlink::emu::CamacSide* camac = camac_side(udev);
        if (!camac) {
            return kFailure;
        }
        camac->crate.set_inhibit(inhibit != 0);
        return 0;
    });
}

short crlink_emu_CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X,
                            int* forced) {
    return guarded<short>([&] {
        if (forced_failure(forced)) {
            return static_cast<short>(kFailure);
        }
        return camac_read(udev, N, A, F, D, Q, X);
    });
}

int crlink_emu_CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X,
                           int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return camac_command(udev, N, A, F, D, nullptr, Q, X);
    });
}

int crlink_emu_crlink_stack_write(usb_dev_handle* udev, int address, long* stack, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return stack_write(udev, address, stack);
    });
}

int crlink_emu_crlink_register_write(usb_dev_handle* udev, int address, long value, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        Controller* c = controller(udev);
        return c && c->write_register(address, value) ? 0 : kFailure;
    });
}

int crlink_emu_crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout,
                                int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return bulk_read(udev, buffer, length, timeout);
    });
}

int crlink_emu_crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int /*timeout*/,
                                   int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return usbfifo_read(udev, buffer, length);
    });
}

int crlink_emu_crlink_reset_toggle(usb_dev_handle* udev, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        Controller* c = controller(udev);
        if (!c) {
            return kFailure;
        }
        c->reset();
        return 0;
    });
}

int crlink_emu_crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return flashblock_program(udev, block);
    });
}

int crlink_emu_CAMAC_register_read(usb_dev_handle* udev, int address, long* value, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return register_read(camac_controller(udev), address, value);
    });
}

int crlink_emu_VME_register_read(usb_dev_handle* udev, long address, long* value, int* forced) {
    return guarded<int>([&] {
        if (forced_failure(forced)) {
            return kFailure;
        }
        return register_read(vme_controller(udev), address, value);
    });
}

} // extern "C"

// SPDX-License-Identifier: MIT
// The library entry point: the C functions of libcrlink.h, implemented on the
// emulated bus.  Each function first asks the bus whether a fault by call
// number (fail@K, unplug@K) fails it, and if so changes nothing; otherwise it
// checks its handle and arguments, applies the other faults in force (each
// of those CRLINK_FAULTS items is decided here, nowhere else), lets the
// emulated controller do the work, or in a replay takes the recorded
// answer.  Then it writes its trace line.  Failures return -1.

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
using crlink::emu::Replay;
using crlink::trace::Line;
using crlink::trace::ParsedLine;
namespace call = crlink::trace::call;

// Must stay negative: the replay helpers take a recorded result of 0 or more as success and store
// responses only then.
constexpr int kFailure = -1;
constexpr unsigned char kForcedFill = 0xA5; // bytes delivered by a forced read result

// Handles, faults, replay and trace are all reached through this one instance, so the entry points
// share its state.
Bus& bus() {
    return Bus::instance();
}

crlink::trace::CallTrace& traced() {
    return bus().trace();
}

// The CAMAC side of an open handle's controller, null if it has none.
crlink::emu::CamacSide* camac_side(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    return c ? c->camac() : nullptr;
}

// An open handle's controller if it is a VME controller, else null.
Controller* vme_controller(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    return c && c->traits().vme ? c : nullptr;
}

// An open handle's controller if its traits say CAMAC, else null. Stack loads and CAMAC register
// reads pass through here, so a handle of another kind fails there.
Controller* camac_controller(const usb_dev_handle* udev) {
    Controller* c = bus().controller_of(udev);
    return c && c->traits().camac ? c : nullptr;
}

// A null buffer is accepted only with length 0. A negative length is refused here because the
// callers cast it to size_t, where -1 would become the largest value.
bool valid_buffer(const void* buffer, int length) {
    return length >= 0 && (buffer || length == 0);
}

// A forced result above 0 delivers that many fill bytes, at most `length`.
int deliver_forced(int forced, void* buffer, int length) {
    // Zero and negative forced results are returned as they are, with the buffer untouched.
    if (forced <= 0) {
        return forced;
    }
    // A forced 10 with length 4 stores four fill bytes and returns 4. With length 0 the count is 0
    // and memset is skipped, since the buffer may then be null.
    const int count = std::min(forced, length);
    if (count > 0) {
        std::memset(buffer, kForcedFill, static_cast<std::size_t>(count));
    }
    return count;
}

// Runs one crate command for both directions: camac_read passes data 0 and its d, CAMAC_write
// passes its data word and a null d.
int camac_command(usb_dev_handle* udev, int n, int a, int f, long data, long* d, int* q, int* x) {
    crlink::emu::CamacSide* camac = camac_side(udev);
    // These checks come before execute, so a refused call leaves the crate and the caller's
    // variables as they were. Both q and x are required, because both are stored without a further
    // test.
    if (!camac || bus().faults().camac || !q || !x) {
        return kFailure;
    }
    const auto reply = camac->crate.execute(n, a, f, data);
    *q = reply.q ? 1 : 0;
    *x = reply.x ? 1 : 0;
    // A command that yields no data leaves *d unchanged.
    if (reply.data && d) {
        *d = static_cast<long>(*reply.data);
    }
    // Success means that the command was run; a reply without Q or X still returns 0, and the
    // caller must look at *q and *x.
    return 0;
}

short camac_read(usb_dev_handle* udev, int n, int a, int f, long* d, int* q, int* x) {
    // Functions that are neither reads nor writes pass this test even with a null d, since they
    // have no data word to deliver.
    if (is_write_function(f) ||
        (is_read_function(f) && !d)) { // a write needs its data word: CAMAC_write
        return kFailure;
    }
    return static_cast<short>(camac_command(udev, n, a, f, 0, d, q, x));
}

// Runs an operation on the whole crate. The operation reports nothing back, so the call fails only
// when the handle has no CAMAC side.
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
    // The order matters: stack is tested for null before stack[0] is read, and the count is tested
    // before it becomes the size of the span.
    if (!c || !stack || !valid_count(stack[0])) {
        return kFailure;
    }
    // stack[0] is the count and is not passed on: {2, a, b} gives the span a, b. A count of 0
    // gives an empty span. The caller's array must hold the count word plus that many words.
    const std::span<const long> commands(stack + 1, static_cast<std::size_t>(stack[0]));
    return c->load_stack(address, commands) ? 0 : kFailure;
}

// Shared by the CAMAC and VME reads. The callers pass the result of camac_controller or
// vme_controller, so a null c stands for a wrong handle and fails like a bad address.
int register_read(Controller* c, long address, long* value) {
    // The address is compared as a long, before the cast to int below. With a 64-bit long,
    // 0x100000000 would otherwise be cut to 0 and read register 0.
    if (!c || !value || bus().faults().register_read || address < 0 ||
        address >= Controller::kRegisters) {
        return kFailure;
    }
    // A forced firmware ID replaces register 0 alone. It is looked at after the register_read
    // fault, so with both in force the read fails.
    const auto& forced_id = bus().faults().firmware_id;
    if (address == 0 && forced_id) {
        *value = static_cast<long>(*forced_id);
        return 0;
    }
    const auto stored = c->read_register(static_cast<int>(address));
    // A register that yields no value fails the call, and *value keeps its old content.
    if (!stored) {
        return kFailure;
    }
    *value = *stored;
    return 0;
}

int bulk_read(usb_dev_handle* udev, void* buffer, int length) {
    crlink::emu::CamacSide* camac = camac_side(udev);
    if (!camac || !valid_buffer(buffer, length)) {
        return kFailure;
    }
    // While bulk results are forced, the acquired data is not taken, so it stays in place for
    // later reads. The handle and buffer checks above still apply.
    if (bus().faults().bulk.active()) {
        return deliver_forced(bus().faults().bulk.next(0), buffer, length);
    }
    return static_cast<int>(camac->acquired.take(static_cast<unsigned char*>(buffer),
                                                 static_cast<std::size_t>(length)));
}

// The length counts bytes although buffer points to int: it is passed on unscaled with a byte
// pointer, so a length of 8 covers two 4-byte ints.
int usbfifo_read(usb_dev_handle* udev, int* buffer, int length) {
    Controller* c = bus().controller_of(udev);
    // Null both for a handle without a controller and for a controller without a FIFO; either way
    // the read fails.
    crlink::emu::UsbFifo* fifo = c ? c->fifo() : nullptr;
    if (!fifo || !valid_buffer(buffer, length)) {
        return kFailure;
    }
    if (bus().faults().fifo.active()) {
        return deliver_forced(bus().faults().fifo.next(kFailure), buffer, length);
    }
    const auto delivered =
        fifo->read(reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(length));
    // A read that delivers no value returns -1, which keeps it apart from one that delivers 0
    // bytes.
    return delivered ? static_cast<int>(*delivered) : kFailure;
}

int flashblock_program(usb_dev_handle* udev, const unsigned char* block) {
    Controller* c = bus().controller_of(udev);
    // The flash fault is tested before programming, so a faulted call leaves the flash block
    // unwritten. No size is passed along with block, so the pointer must refer to a whole block.
    if (!c || !block || bus().faults().flash) {
        return kFailure;
    }
    return c->program_flash_block(block) ? 0 : kFailure;
}

// Replay: each call takes the answer recorded for it.  A recorded success
// stores the recorded responses; a field missing from a success, or one that
// does not fit the call, leaves the recording there.

// The recorded line that answers `call`, null if none does.  A recorded
// forced failure is marked forced in this process too, so that the replay's
// trace repeats its FORCED=1.
const ParsedLine* answer(Replay& replay, const Line& call) {
    const ParsedLine* recorded = replay.next(call);
    // forced() takes no argument, so it is asked straight after next(), and only when a line
    // answered the call.
    if (recorded && replay.forced()) {
        bus().replayed_forced();
    }
    return recorded;
}

// A call that stores nothing: the recorded result.
int replayed(Replay& replay, const Line& call) {
    const ParsedLine* recorded = answer(replay, call);
    // With no recorded answer the call fails with -1, the same value as a recorded failure.
    return recorded ? static_cast<int>(recorded->result) : kFailure;
}

// A decimal field of a recorded success; nullopt if it is missing or malformed.
std::optional<long long> field_of(const ParsedLine& recorded, const char* name) {
    const auto field = recorded.fields.find(name);
    return field == recorded.fields.end() ? std::nullopt : crlink::trace::number_of(field->second);
}

// Stores nothing unless every response the call needs was recorded.
int replayed_camac(Replay& replay, const Line& call, int f, long* d, int* q, int* x) {
    const ParsedLine* recorded = answer(replay, call);
    if (!recorded) {
        return kFailure;
    }
    // A recorded failure skips this block: nothing is stored and its result is returned as it
    // stands.
    if (recorded->result >= 0) {
        const auto q_value = field_of(*recorded, "Q");
        const auto x_value = field_of(*recorded, "X");
        // D is required only when a read function has somewhere to put it. CAMAC_write passes a
        // null d, so its recorded line needs just Q and X.
        const bool wants_d = d && is_read_function(f);
        const auto d_value = wants_d ? field_of(*recorded, "D") : std::nullopt;
        // The fields are all checked before the first store, so a rejected line cannot leave Q set
        // and D stale.
        if (!q_value || !x_value || (wants_d && !d_value)) {
            replay.reject(call);
            return kFailure;
        }
        // Null q and x are tolerated here, unlike in camac_command, because the recorded result
        // decides whether the call succeeded.
        if (q) {
            *q = static_cast<int>(*q_value);
        }
        if (x) {
            *x = static_cast<int>(*x_value);
        }
        if (wants_d) {
            *d = static_cast<long>(*d_value);
        }
    }
    return static_cast<int>(recorded->result);
}

int replayed_register_read(Replay& replay, const Line& call, long* value) {
    const ParsedLine* recorded = answer(replay, call);
    if (!recorded) {
        return kFailure;
    }
    if (recorded->result >= 0) {
        const auto stored = field_of(*recorded, "VALUE");
        // VALUE must be present in a recorded success even when the caller passed a null value
        // pointer.
        if (!stored) {
            replay.reject(call);
            return kFailure;
        }
        if (value) {
            *value = static_cast<long>(*stored);
        }
    }
    return static_cast<int>(recorded->result);
}

// A bulk or FIFO read: the recorded bytes, exactly as many as the result says.
int replayed_read(Replay& replay, const Line& call, void* buffer, int length) {
    const ParsedLine* recorded = answer(replay, call);
    if (!recorded) {
        return kFailure;
    }
    // A result of 0 needs no DATA field and leaves the buffer alone, so a null buffer is fine
    // then.
    if (recorded->result > 0) {
        const auto field = recorded->fields.find("DATA");
        const auto bytes = field == recorded->fields.end()
                               ? std::nullopt
                               : crlink::trace::bytes_of_hex(field->second);
        // A result of 4 needs DATA that decodes to exactly four bytes and a length of at least 4.
        // This bounds the memcpy below by the caller's length. The test of bytes comes first
        // because size() is read from it.
        if (!bytes || !buffer || recorded->result > length ||
            static_cast<long long>(bytes->size()) != recorded->result) {
            replay.reject(call);
            return kFailure;
        }
        std::memcpy(buffer, bytes->data(), bytes->size());
    }
    return static_cast<int>(recorded->result);
}

} // namespace

extern "C" {

int crlink_devices_find(crlink_device_type* devices) {
    const int found = bus().find(devices); // counts the call once it has read CRLINK_FAULTS
    if (traced().enabled()) {
        traced().devices_find(devices, found);
    }
    return found;
}

usb_dev_handle* crlink_device_open(struct usb_device* dev) {
    // Asked first, before the arguments are looked at, so that calls with a bad pointer or handle
    // count as well.
    const bool forced = bus().forced_failure();
    // Needed by replay as well as by a live open: the replay line names the controller by index,
    // not by pointer.
    const int index = bus().index_of(dev);
    usb_dev_handle* udev = nullptr;
    if (forced) {
        udev = nullptr;
    } else if (Replay* replay = bus().replay()) {
        // Only a recorded result of 1 yields a handle. Another result, or the -1 for a missing
        // answer, gives null.
        udev = replayed(*replay, call::device_open(index)) == 1 ? bus().open_replayed() : nullptr;
    } else if (!bus().faults().open) {
        udev = bus().open(index);
    }
    if (traced().enabled()) {
        traced().device_open(dev, udev);
    }
    return udev;
}

int crlink_device_close(usb_dev_handle* udev) {
    // A forced failure skips the close below, so the handle stays open and can be closed by a
    // later call.
    const bool forced = bus().forced_failure();
    int result = kFailure;
    if (forced) {
        result = kFailure;
    } else if (Replay* replay = bus().replay()) {
        // The recorded result is what the caller gets; the bus then closes the handle whatever
        // that result was, and its own answer is not used.
        result = replayed(*replay, call::device_close());
        bus().close(udev);
    } else if (bus().close(udev)) {
        result = 0;
    }
    if (traced().enabled()) {
        traced().device_close(result);
    }
    return result;
}

int CAMAC_Z(usb_dev_handle* udev) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // Forced is tested first, so a call failed by number takes no answer from the recording. The
    // live branch runs only without a replay.
    const int result = forced ? kFailure
                       : replay
                           ? replayed(*replay, call::camac_z())
                           : dataway(udev, [](crlink::emu::Crate& crate) { crate.initialise(); });
    if (traced().enabled()) {
        traced().camac_z(result);
    }
    return result;
}

int CAMAC_C(usb_dev_handle* udev) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // dataway takes.
    const int result = forced   ? kFailure
                       : replay ? replayed(*replay, call::camac_c())
                                : dataway(udev, [](crlink::emu::Crate& crate) { crate.clear(); });
    if (traced().enabled()) {
        traced().camac_c(result);
    }
    return result;
}

int CAMAC_I(usb_dev_handle* udev, int inhibit) {
    const bool forced = bus().forced_failure();
    int result = kFailure;
    if (forced) {
        result = kFailure;
    } else if (Replay* replay = bus().replay()) {
        result = replayed(*replay, call::camac_i(inhibit));
    } else if (crlink::emu::CamacSide* camac = camac_side(udev)) {
        // Any nonzero inhibit sets the line, so 5 acts like 1 here, while the replay and the trace
        // are given the 5 itself. The value is why this call does not go through dataway, whose
        // operation takes only the crate.
        camac->crate.set_inhibit(inhibit != 0);
        result = 0;
    }
    if (traced().enabled()) {
        traced().camac_i(inhibit, result);
    }
    return result;
}

short CAMAC_read(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    const short result =
        forced ? static_cast<short>(kFailure)
        : replay
            ? static_cast<short>(replayed_camac(*replay, call::camac_read(N, A, F), F, D, Q, X))
            : camac_read(udev, N, A, F, D, Q, X);
    // Traced after the work, when D, Q and X have been filled; the result tells whether they were.
    if (traced().enabled()) {
        traced().camac_read(N, A, F, D, Q, X, result);
    }
    return result;
}

int CAMAC_write(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // F is not checked for being a write: a read function given here is run, but its data is
    // dropped because d is null.
    const int result =
        forced   ? kFailure
        : replay ? replayed_camac(*replay, call::camac_write(N, A, F, D), F, nullptr, Q, X)
                 : camac_command(udev, N, A, F, D, nullptr, Q, X);
    if (traced().enabled()) {
        traced().camac_write(N, A, F, D, Q, X, result);
    }
    return result;
}

int crlink_stack_write(usb_dev_handle* udev, int address, long* stack) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // In a replay the stack only goes into the line to be matched; no controller is loaded and the
    // count check in stack_write is not reached.
    const int result = forced   ? kFailure
                       : replay ? replayed(*replay, call::stack_write(address, stack))
                                : stack_write(udev, address, stack);
    if (traced().enabled()) {
        traced().stack_write(address, stack, result);
    }
    return result;
}

int crlink_register_write(usb_dev_handle* udev, int address, long value) {
    const bool forced = bus().forced_failure();
    int result = kFailure;
    if (forced) {
        result = kFailure;
    } else if (Replay* replay = bus().replay()) {
        // The address and value are part of the line to be matched, and no emulated register
        // changes in a replay.
        result = replayed(*replay, call::register_write(address, value));
    } else if (Controller* c = bus().controller_of(udev); c && c->write_register(address, value)) {
        result = 0;
    }
    if (traced().enabled()) {
        traced().register_write(address, value, result);
    }
    return result;
}

int crlink_bulk_read(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // The timeout goes only to the replay line and the trace; the emulated read does not take it.
    const int result =
        forced   ? kFailure
        : replay ? replayed_read(*replay, call::bulk_read(length, timeout), buffer, length)
                 : bulk_read(udev, buffer, length);
    if (traced().enabled()) {
        traced().bulk_read(buffer, length, timeout, result);
    }
    return result;
}

int crlink_usbfifo_read(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // replayed_read compares length with a number of bytes, which matches the live path, where the
    // FIFO length is in bytes too.
    const int result =
        forced   ? kFailure
        : replay ? replayed_read(*replay, call::usbfifo_read(length, timeout), buffer, length)
                 : usbfifo_read(udev, buffer, length);
    if (traced().enabled()) {
        traced().usbfifo_read(buffer, length, timeout, result);
    }
    return result;
}

int crlink_reset_toggle(usb_dev_handle* udev) {
    const bool forced = bus().forced_failure();
    int result = kFailure;
    if (forced) {
        result = kFailure;
    } else if (Replay* replay = bus().replay()) {
        result = replayed(*replay, call::reset_toggle());
    } else if (Controller* c = bus().controller_of(udev)) {
        // The reset reports no result, so an open handle of either kind of controller is enough
        // for success.
        c->reset();
        result = 0;
    }
    if (traced().enabled()) {
        traced().reset_toggle(result);
    }
    return result;
}

int crlink_flashblock_program(usb_dev_handle* udev, unsigned char* block) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // The checks for a null block and for the flash fault belong to the live branch; a replay
    // relies on the recorded result instead.
    const int result = forced   ? kFailure
                       : replay ? replayed(*replay, call::flashblock_program(block))
                                : flashblock_program(udev, block);
    if (traced().enabled()) {
        traced().flashblock_program(block, result);
    }
    return result;
}

int CAMAC_register_read(usb_dev_handle* udev, int address, long* value) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // The controller is looked up only in the live branch. A handle whose controller is not CAMAC
    // becomes null there and gives -1.
    const int result =
        forced   ? kFailure
        : replay ? replayed_register_read(*replay, call::camac_register_read(address), value)
                 : register_read(camac_controller(udev), address, value);
    if (traced().enabled()) {
        traced().camac_register_read(address, value, result);
    }
    return result;
}

int VME_register_read(usb_dev_handle* udev, long address, long* value) {
    const bool forced = bus().forced_failure();
    Replay* replay = bus().replay();
    // The address stays a long until register_read has checked its range.
    const int result =
        forced   ? kFailure
        : replay ? replayed_register_read(*replay, call::vme_register_read(address), value)
                 : register_read(vme_controller(udev), address, value);
    if (traced().enabled()) {
        traced().vme_register_read(address, value, result);
    }
    return result;
}

// Asking does not count as a call and writes no trace line, so it can follow a failed call without
// shifting later call numbers.
int crlink_emu_last_call_forced(void) {
    return bus().call_faults().last_forced() ? 1 : 0;
}

} // extern "C"

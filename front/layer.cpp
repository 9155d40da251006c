// SPDX-License-Identifier: MIT
// The front layer: the sixteen functions of libcrlink.h as the tools call
// them.  Discovery and open go to the backend that the environment chose at
// the latest discovery (backend.h): the emulated controllers (crlink_emu.h),
// the recording of a replay, or in a lab build the maker's library; a call
// on a handle goes to the backend that opened it.  Then its trace line is
// written.
//
// One source, compiled twice:
//  - as NAME, the public functions of libcrlink-emu (the default build);
//  - with CRLINK_LAYER_WRAPS, as __wrap_NAME in a lab build, whose tools are
//    linked with --wrap=NAME, so that __real_NAME is the maker's NAME.
//    Compiled against the maker's header (CRLINK_INCLUDE_DIR); its
//    crlink_device_type is used as it is.
// With nothing diverted and the trace off, a lab build's call costs one
// branch and ends in a tail call of the maker's function.  Otherwise no C++
// exception leaves an entry point: a call whose backend cannot have the
// memory it needs gives the function's failure result, and a trace line that
// cannot be made leaves the backend's result as it is.

#ifdef CRLINK_LAYER_WRAPS
#include <libcrlink.h>
#else
// The public functions keep default visibility in the shared library; all
// else in it is hidden.  This must be the first declaration they see.
#pragma GCC visibility push(default)
#include <libcrlink.h>
#pragma GCC visibility pop
#endif

// After libcrlink.h, whose CRLINK_MAX_DEVICES sizes the tools' table.
#include <device_table.h>

#include "backend.h"
#include "front_layer.h"

#include <crlink_emu.h>
#include <crlink_functions.h>
#include <crlink_limits.h>
#include <device_entries.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

// Each declaration of the compiled-against header must be the one of the
// list; a header that differs stops the build here, naming the function.
// (A type cannot take parentheses.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define CRLINK_CHECK_DECLARATION(RESULT, NAME, PARAMETERS, ARGUMENTS)                              \
    static_assert(std::is_same_v<decltype(&NAME), RESULT(*) PARAMETERS>,                           \
                  "libcrlink.h declares " #NAME " otherwise than " #RESULT " " #NAME #PARAMETERS);
// NOLINTEND(bugprone-macro-parentheses)
CRLINK_FOR_EACH_FUNCTION(CRLINK_CHECK_DECLARATION)
#undef CRLINK_CHECK_DECLARATION

#ifndef CRLINK_LAYER_WRAPS
static_assert(CRLINK_MAX_DEVICES == crlink::kMaxDevices,
              "include/libcrlink.h's CRLINK_MAX_DEVICES is not the contract's kMaxDevices");
#endif

static_assert(std::is_same_v<decltype(crlink_device_type::usbdev), struct usb_device*>,
              "libcrlink.h: crlink_device_type's usbdev is not a struct usb_device*");
static_assert(
    std::is_array_v<decltype(crlink_device_type::SerialString)> &&
        std::is_same_v<std::remove_extent_t<decltype(crlink_device_type::SerialString)>, char> &&
        sizeof(crlink_device_type::SerialString) >= 1,
    "libcrlink.h: crlink_device_type's SerialString is not an array of char");

// The names __real_NAME and __wrap_NAME are the linker's (--wrap), so they
// are reserved identifiers by design.
// NOLINTBEGIN(bugprone-reserved-identifier)
#ifdef CRLINK_LAYER_WRAPS
constexpr bool kLabBuild = true;
#define CRLINK_ENTRY(NAME) __wrap_##NAME
#define CRLINK_MAKER(NAME) __real_##NAME
extern "C" {
#define CRLINK_DECLARE_REAL(RESULT, NAME, PARAMETERS, ARGUMENTS) RESULT __real_##NAME PARAMETERS;
CRLINK_FOR_EACH_FUNCTION(CRLINK_DECLARE_REAL)
#undef CRLINK_DECLARE_REAL
}
#ifndef CRLINK_MAKER_LIBRARY
#define CRLINK_MAKER_LIBRARY "the maker's library"
#endif
#else
constexpr bool kLabBuild = false;
#define CRLINK_ENTRY(NAME) NAME
#define CRLINK_MAKER(NAME) no_maker::NAME
#define CRLINK_MAKER_LIBRARY "no maker's library"
// The default build has no maker's library; the backend is never Maker.
namespace no_maker {
#define CRLINK_NO_MAKER(RESULT, NAME, PARAMETERS, ARGUMENTS)                                       \
    template <class... Arguments> RESULT NAME(Arguments...) {                                      \
        return static_cast<RESULT>(0);                                                             \
    }
CRLINK_FOR_EACH_FUNCTION(CRLINK_NO_MAKER)
#undef CRLINK_NO_MAKER
} // namespace no_maker
#endif
// NOLINTEND(bugprone-reserved-identifier)

namespace {

using crlink::front::Answer;
using crlink::front::Backend;
using crlink::front::Layer;
using crlink::front::ReplayAnswers;
using crlink::trace::CallTrace;
using crlink::trace::DeviceEntry;
// The tools' device table, sized from the compiled-against header, and the
// emulation's, which attaches at most kMaxDevices controllers.
constexpr int kTableEntries = crlink::kDeviceTableEntries;
constexpr int kEmulatedEntries = crlink::kMaxDevices;
static_assert(kTableEntries <= crlink::trace::kMaxDevices, "a trace records every entry");
namespace call = crlink::trace::call;

constexpr int kFailure = -1;

// The layer's one piece of state.  A namespace scope object, so that no call
// pays for the guard of a function's static.
Layer layer(kLabBuild, CRLINK_MAKER_LIBRARY);

// What a call that no backend answers returns.
template <class Result> Result failure() {
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return static_cast<Result>(kFailure);
    }
}

// The result of `body`, or the function's failure result when `body` raises
// an exception, which the C caller of an entry point could not take.
template <class Result, class Body> Result guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure<Result>();
    }
}

// Writes a call's trace line with `write`, after the backend answered.  A
// line that cannot be made (no memory left) is not written, and said once;
// the call's result stays the backend's.
template <class Write> void record(Write&& write) noexcept {
    try {
        write();
    } catch (...) {
        layer.trace().line_lost();
    }
}

// What a call is to a handle of a replay that has ended: a close releases
// it, anything else fails.
enum class OnHandle : bool { Use, Close };

// The answer of `backend` to a call on `udev` (null for discovery and
// open).  `emulated` takes where the emulation says whether it forced the
// call to fail.  A handle of a replay that has ended reaches no recording.
template <class Result, class Maker, class Emulated, class Replayed>
Answer<Result> answer(Backend backend, usb_dev_handle* udev, OnHandle on_handle, Maker&& maker,
                      Emulated&& emulated, Replayed&& replayed) {
    switch (backend) {
    case Backend::Maker:
        return {maker(), false};
    case Backend::Emulation: {
        int forced = 0;
        const Result result = emulated(&forced);
        return {result, forced != 0};
    }
    case Backend::Replay: {
        ReplayAnswers& replay = layer.replay();
        if (udev && replay.ended(udev)) {
            const Answer<int> refused =
                replay.call_after_the_end(udev, on_handle == OnHandle::Close);
            return {refused.result < 0 ? failure<Result>() : Result{}, false};
        }
        const auto recorded = replayed(replay);
        return {static_cast<Result>(recorded.result), recorded.forced};
    }
    case Backend::None:
        break;
    }
    return {failure<Result>(), false};
}

// A call on `udev`: straight to the maker's library while the route is plain;
// otherwise answered by the backend of its route and then given to `traced`
// with the trace and the answer, if the trace is on.  No exception leaves it.
template <class Result, class Maker, class Emulated, class Replayed, class Traced>
Result forward(usb_dev_handle* udev, Maker&& maker, Emulated&& emulated, Replayed&& replayed,
               Traced&& traced) {
    const Layer::Route route = layer.route(udev);
    if (route.plain) {
        return maker();
    }
    return guarded<Result>([&] {
        const Answer<Result> answered =
            answer<Result>(route.backend, udev, OnHandle::Use, maker, emulated, replayed);
        if (layer.trace().enabled()) {
            record([&] { traced(layer.trace(), answered.result, answered.forced); });
        }
        return answered.result;
    });
}

constexpr std::size_t kSerialLimit = sizeof(crlink_device_type::SerialString) - 1;

// Copies discovery's entries into the tools' table: at most kSerialLimit
// bytes of each serial, NUL-terminated.
void copy_entries(const std::vector<DeviceEntry>& entries, crlink_device_type* devices) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        crlink_device_type& entry = devices[i];
        entry.usbdev = entries[i].usbdev;
        crlink::copy_serial(entries[i].serial, entry.SerialString);
    }
}

// The maker's entries as the trace records them.
std::vector<DeviceEntry> maker_entries(const crlink_device_type* devices, int found) {
    std::vector<DeviceEntry> entries;
    for (int i = 0; devices && i < std::min(found, kTableEntries); ++i) {
        const crlink_device_type& entry = devices[i];
        entries.push_back(
            DeviceEntry{entry.usbdev, std::string(crlink::serial_of(entry.SerialString))});
    }
    return entries;
}

Answer<int> find_emulated(crlink_device_type* devices, std::vector<DeviceEntry>& entries) {
    std::array<crlink_emu_device, kEmulatedEntries> emulated{};
    int forced = 0;
    const int found = crlink_emu_crlink_devices_find(devices ? emulated.data() : nullptr,
                                                     kEmulatedEntries, &forced);
    for (int i = 0; i < found; ++i) {
        entries.push_back(DeviceEntry{emulated[i].usbdev, emulated[i].serial});
    }
    return {found, forced != 0};
}

} // namespace

extern "C" {

int CRLINK_ENTRY(crlink_devices_find)(crlink_device_type* devices) {
    return guarded<int>([&] {
        layer.discover();
        std::vector<DeviceEntry> entries;
        Answer<int> found{kFailure, false};
        switch (layer.route().backend) {
        case Backend::Maker:
            found.result = CRLINK_MAKER(crlink_devices_find)(devices);
            if (layer.trace().enabled()) {
                entries = maker_entries(devices, found.result);
            }
            break;
        case Backend::Emulation:
            found = find_emulated(devices, entries);
            copy_entries(entries, devices);
            layer.emulated_discovery(found.result);
            break;
        case Backend::Replay: {
            long long recorded = kFailure;
            found =
                layer.replay().devices_find(devices != nullptr, kTableEntries, entries, recorded);
            layer.replayed_discovery(recorded, found.result, kTableEntries);
            for (const DeviceEntry& entry : entries) {
                layer.replayed_serial(entry.serial, kSerialLimit);
            }
            if (devices) {
                copy_entries(entries, devices);
            }
            break;
        }
        case Backend::None:
            found.result = devices ? 0 : kFailure;
            break;
        }
        if (layer.trace().enabled()) {
            record([&] { layer.trace().devices_find(entries, found.result, found.forced); });
        }
        return found.result;
    });
}

usb_dev_handle* CRLINK_ENTRY(crlink_device_open)(struct usb_device* dev) {
    return guarded<usb_dev_handle*>([&]() -> usb_dev_handle* {
        const Backend backend = layer.route().backend;
        const auto opened = answer<usb_dev_handle*>(
            backend, nullptr, OnHandle::Use, [&] { return CRLINK_MAKER(crlink_device_open)(dev); },
            [&](int* forced) { return crlink_emu_crlink_device_open(dev, forced); },
            [&](ReplayAnswers& replay) { return replay.device_open(dev); });
        layer.opened(backend, opened.result);
        if (layer.trace().enabled()) {
            record([&] { layer.trace().device_open(dev, opened.result, opened.forced); });
        }
        return opened.result;
    });
}

// Not on the plain route: the layer forgets the maker's handle that closes.
int CRLINK_ENTRY(crlink_device_close)(usb_dev_handle* udev) {
    return guarded<int>([&] {
        const Backend backend = layer.route(udev).backend;
        const auto closed = answer<int>(
            backend, udev, OnHandle::Close, [&] { return CRLINK_MAKER(crlink_device_close)(udev); },
            [&](int* forced) { return crlink_emu_crlink_device_close(udev, forced); },
            [&](ReplayAnswers& replay) { return replay.device_close(udev); });
        layer.closed(backend, udev, closed.result);
        if (layer.trace().enabled()) {
            record([&] { layer.trace().device_close(closed.result, closed.forced); });
        }
        return closed.result;
    });
}

int CRLINK_ENTRY(CAMAC_Z)(usb_dev_handle* udev) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(CAMAC_Z)(udev); },
        [&](int* forced) { return crlink_emu_CAMAC_Z(udev, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::camac_z()); },
        [&](CallTrace& trace, int result, bool forced) { trace.camac_z(result, forced); });
}

int CRLINK_ENTRY(CAMAC_C)(usb_dev_handle* udev) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(CAMAC_C)(udev); },
        [&](int* forced) { return crlink_emu_CAMAC_C(udev, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::camac_c()); },
        [&](CallTrace& trace, int result, bool forced) { trace.camac_c(result, forced); });
}

int CRLINK_ENTRY(CAMAC_I)(usb_dev_handle* udev, int inhibit) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(CAMAC_I)(udev, inhibit); },
        [&](int* forced) { return crlink_emu_CAMAC_I(udev, inhibit, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::camac_i(inhibit)); },
        [&](CallTrace& trace, int result, bool forced) { trace.camac_i(inhibit, result, forced); });
}

short CRLINK_ENTRY(CAMAC_read)(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    return forward<short>(
        udev, [&] { return CRLINK_MAKER(CAMAC_read)(udev, N, A, F, D, Q, X); },
        [&](int* forced) { return crlink_emu_CAMAC_read(udev, N, A, F, D, Q, X, forced); },
        [&](ReplayAnswers& replay) { return replay.camac(call::camac_read(N, A, F), F, D, Q, X); },
        [&](CallTrace& trace, short result, bool forced) {
            trace.camac_read(N, A, F, D, Q, X, result, forced);
        });
}

int CRLINK_ENTRY(CAMAC_write)(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(CAMAC_write)(udev, N, A, F, D, Q, X); },
        [&](int* forced) { return crlink_emu_CAMAC_write(udev, N, A, F, D, Q, X, forced); },
        [&](ReplayAnswers& replay) {
            return replay.camac(call::camac_write(N, A, F, D), F, nullptr, Q, X);
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.camac_write(N, A, F, D, Q, X, result, forced);
        });
}

int CRLINK_ENTRY(crlink_stack_write)(usb_dev_handle* udev, int address, long* stack) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_stack_write)(udev, address, stack); },
        [&](int* forced) { return crlink_emu_crlink_stack_write(udev, address, stack, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::stack_write(address, stack)); },
        [&](CallTrace& trace, int result, bool forced) {
            trace.stack_write(address, stack, result, forced);
        });
}

int CRLINK_ENTRY(crlink_register_write)(usb_dev_handle* udev, int address, long value) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_register_write)(udev, address, value); },
        [&](int* forced) { return crlink_emu_crlink_register_write(udev, address, value, forced); },
        [&](ReplayAnswers& replay) {
            return replay.result_of(call::register_write(address, value));
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.register_write(address, value, result, forced);
        });
}

int CRLINK_ENTRY(crlink_bulk_read)(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_bulk_read)(udev, buffer, length, timeout); },
        [&](int* forced) {
            return crlink_emu_crlink_bulk_read(udev, buffer, length, timeout, forced);
        },
        [&](ReplayAnswers& replay) {
            return replay.read(call::bulk_read(length, timeout), buffer, length);
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.bulk_read(buffer, length, timeout, result, forced);
        });
}

int CRLINK_ENTRY(crlink_usbfifo_read)(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_usbfifo_read)(udev, buffer, length, timeout); },
        [&](int* forced) {
            return crlink_emu_crlink_usbfifo_read(udev, buffer, length, timeout, forced);
        },
        [&](ReplayAnswers& replay) {
            return replay.read(call::usbfifo_read(length, timeout), buffer, length);
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.usbfifo_read(buffer, length, timeout, result, forced);
        });
}

int CRLINK_ENTRY(crlink_reset_toggle)(usb_dev_handle* udev) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_reset_toggle)(udev); },
        [&](int* forced) { return crlink_emu_crlink_reset_toggle(udev, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::reset_toggle()); },
        [&](CallTrace& trace, int result, bool forced) { trace.reset_toggle(result, forced); });
}

int CRLINK_ENTRY(crlink_flashblock_program)(usb_dev_handle* udev, unsigned char* block) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(crlink_flashblock_program)(udev, block); },
        [&](int* forced) { return crlink_emu_crlink_flashblock_program(udev, block, forced); },
        [&](ReplayAnswers& replay) { return replay.result_of(call::flashblock_program(block)); },
        [&](CallTrace& trace, int result, bool forced) {
            trace.flashblock_program(block, result, forced);
        });
}

int CRLINK_ENTRY(CAMAC_register_read)(usb_dev_handle* udev, int address, long* value) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(CAMAC_register_read)(udev, address, value); },
        [&](int* forced) { return crlink_emu_CAMAC_register_read(udev, address, value, forced); },
        [&](ReplayAnswers& replay) {
            return replay.register_read(call::camac_register_read(address), value);
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.camac_register_read(address, value, result, forced);
        });
}

int CRLINK_ENTRY(VME_register_read)(usb_dev_handle* udev, long address, long* value) {
    return forward<int>(
        udev, [&] { return CRLINK_MAKER(VME_register_read)(udev, address, value); },
        [&](int* forced) { return crlink_emu_VME_register_read(udev, address, value, forced); },
        [&](ReplayAnswers& replay) {
            return replay.register_read(call::vme_register_read(address), value);
        },
        [&](CallTrace& trace, int result, bool forced) {
            trace.vme_register_read(address, value, result, forced);
        });
}

} // extern "C"

void crlink::front::restart_replay() {
    layer.restart_replay();
}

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
#include "calls.h"
#include "front_layer.h"
#include "functions.h"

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
int crlink_devices_find(crlink_device_type* /*devices*/) {
    return 0;
}
} // namespace no_maker
#endif
// NOLINTEND(bugprone-reserved-identifier)

namespace {

using crlink::front::Answer;
using crlink::front::Backend;
using crlink::front::Functions;
using crlink::front::Layer;
using crlink::front::ReplayAnswers;
using crlink::front::Row;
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

// The backends' tables of functions (functions.h), in the order of Backend.

// A function of the maker's library as a backend's: it never forces a failure.
template <auto Maker, class Result, class... Parameters>
Answer<Result> from_maker(Parameters... arguments) {
    return {Maker(arguments...), false};
}

// A function of the emulation (crlink_emu.h) as a backend's.
template <auto Emulated, class Result, class... Parameters>
Answer<Result> from_emulation(Parameters... arguments) {
    int forced = 0;
    const Result result = Emulated(arguments..., &forced);
    return {result, forced != 0};
}

// A call answered from the recording by its row (calls.h).
template <auto Function, class Result, class... Parameters>
Answer<Result> from_recording(usb_dev_handle* /*udev*/, Parameters... arguments) {
    const Answer<int> recorded = Row<Function>::replay(layer.replay(), arguments...);
    return {static_cast<Result>(recorded.result), recorded.forced};
}
Answer<usb_dev_handle*> open_recorded(struct usb_device* dev) {
    return layer.replay().device_open(dev);
}
Answer<int> close_recorded(usb_dev_handle* udev) {
    return layer.replay().device_close(udev);
}

// A call that no backend answers.
template <class Result, class... Parameters> Answer<Result> unanswered(Parameters... /*unused*/) {
    return {failure<Result>(), false};
}

// Each function of the list that a call on a handle makes has its row.
template <auto Function> constexpr bool kHasRow = requires {
    sizeof(Row<Function>);
};
#define CRLINK_CHECK_ROW(RESULT, NAME, PARAMETERS, ARGUMENTS)                                      \
    static_assert(kHasRow<&Functions::NAME>, "front/calls.h has no row of " #NAME                  \
                                             ": its call, its replay and its trace line");
CRLINK_FOR_EACH_CALL_FUNCTION(CRLINK_CHECK_ROW)
#undef CRLINK_CHECK_ROW

// The tables: each backend's function of each name.  The maker's is
// __real_NAME, the emulation's crlink_emu_NAME; none answers every call
// with a failure.
#define CRLINK_UNANSWERED(RESULT, NAME, PARAMETERS, ARGUMENTS) .NAME = unanswered,
constexpr Functions kNone{CRLINK_FOR_EACH_HANDLE_FUNCTION(CRLINK_UNANSWERED)};
#undef CRLINK_UNANSWERED

#ifdef CRLINK_LAYER_WRAPS
#define CRLINK_FROM_MAKER(RESULT, NAME, PARAMETERS, ARGUMENTS)                                     \
    .NAME = from_maker<&CRLINK_MAKER(NAME)>,
constexpr Functions kMaker{CRLINK_FOR_EACH_HANDLE_FUNCTION(CRLINK_FROM_MAKER)};
#undef CRLINK_FROM_MAKER
#else
constexpr Functions kMaker = kNone;
#endif

#define CRLINK_FROM_EMULATION(RESULT, NAME, PARAMETERS, ARGUMENTS)                                 \
    .NAME = from_emulation<&crlink_emu_##NAME>,
constexpr Functions kEmulation{CRLINK_FOR_EACH_HANDLE_FUNCTION(CRLINK_FROM_EMULATION)};
#undef CRLINK_FROM_EMULATION

#define CRLINK_FROM_RECORDING(RESULT, NAME, PARAMETERS, ARGUMENTS)                                 \
    .NAME = from_recording<&Functions::NAME>,
constexpr Functions kReplay{.crlink_device_open = open_recorded,
                            .crlink_device_close = close_recorded,
                            CRLINK_FOR_EACH_CALL_FUNCTION(CRLINK_FROM_RECORDING)};
#undef CRLINK_FROM_RECORDING

constexpr const Functions* kBackends[] = {&kMaker, &kEmulation, &kReplay, &kNone};
static_assert(static_cast<std::size_t>(Backend::Maker) == 0 &&
                  static_cast<std::size_t>(Backend::Emulation) == 1 &&
                  static_cast<std::size_t>(Backend::Replay) == 2 &&
                  static_cast<std::size_t>(Backend::None) == 3 && std::size(kBackends) == 4,
              "kBackends follows enum Backend");

// The result of the backends' `Function`.
template <class Member> struct ResultOfMember;
template <class Result, class... Parameters>
struct ResultOfMember<Answer<Result> (*Functions::*)(Parameters...)> {
    using Type = Result;
};
template <auto Function> using ResultOf = typename ResultOfMember<decltype(Function)>::Type;

// What a call is to a handle of a replay that has ended: a close releases
// it, anything else fails.
enum class OnHandle : bool { Use, Close };

// The answer of `backend`'s `Function` to a call with `arguments`, on
// `udev` (null for open).  A handle of a replay that has ended reaches no
// recording.
template <auto Function, class... Arguments>
Answer<ResultOf<Function>> answer(Backend backend, usb_dev_handle* udev, OnHandle on_handle,
                                  Arguments... arguments) {
    if (backend == Backend::Replay && udev && layer.replay().ended(udev)) {
        const Answer<int> refused =
            layer.replay().call_after_the_end(udev, on_handle == OnHandle::Close);
        return {refused.result < 0 ? failure<ResultOf<Function>>() : ResultOf<Function>{}, false};
    }
    return (kBackends[static_cast<std::size_t>(backend)]->*Function)(arguments...);
}

// A call on `udev` off the plain route: answered by the backend of its
// route and then written to the trace by its row, if the trace is on.  Out
// of line, so that forward() keeps no frame of its own.
template <auto Function, class... Arguments>
[[gnu::noinline]] ResultOf<Function> routed(usb_dev_handle* udev, Arguments... arguments) {
    using Result = ResultOf<Function>;
    return guarded<Result>([&] {
        const Layer::Route route = layer.route(udev);
        const Answer<Result> answered =
            answer<Function>(route.backend, udev, OnHandle::Use, udev, arguments...);
        if (layer.trace().enabled()) {
            record([&] {
                Row<Function>::trace(layer.trace(), answered.result, answered.forced, arguments...);
            });
        }
        return answered.result;
    });
}

// A call on `udev`: straight to the maker's library while the route is
// plain (one test and a tail call), otherwise routed().  No exception
// leaves it.
template <auto Function, class... Arguments>
ResultOf<Function> forward(usb_dev_handle* udev, Arguments... arguments) {
    if (layer.route().plain) {
        // A constant, so that the call is the maker's function itself.
        constexpr auto kMakerFunction = kMaker.*Function;
        return kMakerFunction(udev, arguments...).result;
    }
    return routed<Function>(udev, arguments...);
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
        const auto opened =
            answer<&Functions::crlink_device_open>(backend, nullptr, OnHandle::Use, dev);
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
        const auto closed =
            answer<&Functions::crlink_device_close>(backend, udev, OnHandle::Close, udev);
        layer.closed(backend, udev, closed.result);
        if (layer.trace().enabled()) {
            record([&] { layer.trace().device_close(closed.result, closed.forced); });
        }
        return closed.result;
    });
}

int CRLINK_ENTRY(CAMAC_Z)(usb_dev_handle* udev) {
    return forward<&Functions::CAMAC_Z>(udev);
}

int CRLINK_ENTRY(CAMAC_C)(usb_dev_handle* udev) {
    return forward<&Functions::CAMAC_C>(udev);
}

int CRLINK_ENTRY(CAMAC_I)(usb_dev_handle* udev, int inhibit) {
    return forward<&Functions::CAMAC_I>(udev, inhibit);
}

short CRLINK_ENTRY(CAMAC_read)(usb_dev_handle* udev, int N, int A, int F, long* D, int* Q, int* X) {
    return forward<&Functions::CAMAC_read>(udev, N, A, F, D, Q, X);
}

int CRLINK_ENTRY(CAMAC_write)(usb_dev_handle* udev, int N, int A, int F, long D, int* Q, int* X) {
    return forward<&Functions::CAMAC_write>(udev, N, A, F, D, Q, X);
}

int CRLINK_ENTRY(crlink_stack_write)(usb_dev_handle* udev, int address, long* stack) {
    return forward<&Functions::crlink_stack_write>(udev, address, stack);
}

int CRLINK_ENTRY(crlink_register_write)(usb_dev_handle* udev, int address, long value) {
    return forward<&Functions::crlink_register_write>(udev, address, value);
}

int CRLINK_ENTRY(crlink_bulk_read)(usb_dev_handle* udev, void* buffer, int length, int timeout) {
    return forward<&Functions::crlink_bulk_read>(udev, buffer, length, timeout);
}

int CRLINK_ENTRY(crlink_usbfifo_read)(usb_dev_handle* udev, int* buffer, int length, int timeout) {
    return forward<&Functions::crlink_usbfifo_read>(udev, buffer, length, timeout);
}

int CRLINK_ENTRY(crlink_reset_toggle)(usb_dev_handle* udev) {
    return forward<&Functions::crlink_reset_toggle>(udev);
}

int CRLINK_ENTRY(crlink_flashblock_program)(usb_dev_handle* udev, unsigned char* block) {
    return forward<&Functions::crlink_flashblock_program>(udev, block);
}

int CRLINK_ENTRY(CAMAC_register_read)(usb_dev_handle* udev, int address, long* value) {
    return forward<&Functions::CAMAC_register_read>(udev, address, value);
}

int CRLINK_ENTRY(VME_register_read)(usb_dev_handle* udev, long address, long* value) {
    return forward<&Functions::VME_register_read>(udev, address, value);
}

} // extern "C"

void crlink::front::restart_replay() {
    layer.restart_replay();
}

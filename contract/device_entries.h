// SPDX-License-Identifier: MIT
// The entries of a discovery's device table, as the emulation, a replay, the
// call trace, the front layer and the tools handle them: the usb_device of
// each entry, numbered and linked as libusb-0.1 lists a bus's devices and
// found again by the index of its entry, and the serial of each entry in the
// fixed-size field of a crlink_device_type.  Needs only libusb-0.1's usb.h,
// no libcrlink.h.
#pragma once

#include <usb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>

namespace crlink {

// Gives `usb` the bus file name and device number of device-table entry
// `index`, both counted from 1: "001" and 1 for entry 0.
inline void number_usb_device(struct usb_device& usb, std::size_t index) {
    std::snprintf(usb.filename, sizeof usb.filename, "%03zu", index + 1);
    usb.devnum = static_cast<std::uint8_t>(index + 1);
}

// Links the usb_devices of `list`, in its order, through prev and next: the
// first one's prev and the last one's next are null.  `usb_of` gives the
// struct usb_device* of an element of `list`.
template <class List, class UsbOf = std::identity>
void link_usb_devices(const List& list, UsbOf usb_of = {}) {
    struct usb_device* previous = nullptr;
    for (const auto& element : list) {
        struct usb_device* usb = std::invoke(usb_of, element);
        usb->prev = previous;
        usb->next = nullptr;
        if (previous) {
            previous->next = usb;
        }
        previous = usb;
    }
}

// The index in `list` of the element whose usb_device is `dev`, -1 if `dev`
// is null or none is.  `usb_of` as for link_usb_devices.
template <class List, class UsbOf = std::identity>
int index_of(const List& list, const struct usb_device* dev, UsbOf usb_of = {}) {
    if (!dev) {
        return -1;
    }
    const auto it = std::ranges::find(list, dev, usb_of);
    return it == std::ranges::end(list)
               ? -1
               : static_cast<int>(std::distance(std::ranges::begin(list), it));
}

// Puts `serial` into the serial field `field` of a device-table entry: at
// most N - 1 bytes of it, every byte after them NUL.
template <std::size_t N> void copy_serial(std::string_view serial, char (&field)[N]) {
    static_assert(N >= 1, "a serial field holds at least its NUL");
    std::memset(field, 0, N);
    serial.copy(field, N - 1);
}

// The serial in the field `field` of a device-table entry: up to its first
// NUL, all N bytes if it has none.
template <std::size_t N> std::string_view serial_of(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

} // namespace crlink

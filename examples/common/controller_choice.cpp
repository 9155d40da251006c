// SPDX-License-Identifier: MIT
#include "controller_choice.h"

#include <device_entries.h>
#include <printable.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Turns the user's choice of controller into one index of the device table and opens that entry.
// The table must first be cleared and filled by discover_controllers; from then on an entry counts
// as filled when its usbdev is not null. open_chosen_controller gets the index from chosen_entry,
// which on failure returns nothing and leaves one line in `why`, built by scanning the same table
// for what is attached.
std::string shown_serial(std::string_view serial) {
    return crlink::printable(serial);
}

namespace {

bool attached(const crlink_device_type& entry) {
    return entry.usbdev != nullptr;
}

// The filled entries whose serial is `serial`, in table order.
std::vector<int> entries_with_serial(const crlink_device_type* devices, const char* serial) {
    std::vector<int> found;
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        // The whole serial must match, case included. The attached test comes first so that an
        // empty serial does not match the cleared entries.
        if (attached(devices[i]) && entry_serial(devices[i]) == serial) {
            found.push_back(i);
        }
    }
    return found;
}

// The entry that `digits` names, or nothing when it lies past the table.
std::optional<int> device_index(const char* digits) {
    int index = 0;
    const char* end = digits + std::strlen(digits);
    const auto [stop, error] = std::from_chars(digits, end, index);
    // The whole text must be a number: "2x" stops before the end, an empty text or " 2" gives an
    // error, and so does a value too large for int. "-1" does parse, hence the test for a negative
    // index; "02" is accepted as 2.
    if (error != std::errc{} || stop != end || index < 0 || index >= kDeviceTableEntries) {
        return std::nullopt;
    }
    return index;
}

// Appends ", "-separated items, one per filled entry, then ")"; "none" when
// no entry is filled.
template <typename AppendEntry>
void append_attached(std::string& text, const crlink_device_type* devices,
                     AppendEntry append_entry) {
    const char* separator = "";
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (attached(devices[i])) {
            text += separator;
            append_entry(i);
            separator = ", ";
        }
    }
    // The separator is still empty only if no entry was appended, so it also tells the two endings
    // apart: entries 0 and 2 give "0, 2)", an empty table gives "none)".
    text += *separator == '\0' ? "none)" : ")";
}

std::string unknown_serial(const crlink_device_type* devices, const char* serial) {
    std::string text = "No controller with serial " + shown_serial(serial) + " (attached: ";
    append_attached(text, devices, [&](int i) { text += shown_serial(entry_serial(devices[i])); });
    return text;
}

std::string shared_serial(const std::vector<int>& entries, const char* serial,
                          std::string_view pick_hint) {
    std::string text = "Several controllers have serial " + shown_serial(serial) + " (entries ";
    const char* separator = "";
    for (const int i : entries) {
        text += separator + std::to_string(i);
        separator = ", ";
    }
    text += "); pick one with ";
    text += pick_hint;
    return text;
}

std::string empty_entry(const crlink_device_type* devices, const char* device) {
    std::string text = std::string("No controller in entry ") + device + " (attached: ";
    append_attached(text, devices, [&](int i) { text += std::to_string(i); });
    return text;
}

} // namespace

std::optional<int> chosen_entry(const crlink_device_type* devices, const ControllerChoice& choice,
                                std::string& why, std::string_view pick_hint) {
    if (choice.device != nullptr) {
        const std::optional<int> index = device_index(choice.device);
        // The index is tested before it is used to reach into the table; unreadable, too large and
        // empty all give the same message.
        if (!index || !attached(devices[*index])) {
            why = empty_entry(devices, choice.device);
            return std::nullopt;
        }
        return index;
    }
    if (choice.serial != nullptr) {
        const std::vector<int> found = entries_with_serial(devices, choice.serial);
        if (found.empty()) {
            why = unknown_serial(devices, choice.serial);
            return std::nullopt;
        }
        if (found.size() > 1) {
            why = shared_serial(found, choice.serial, pick_hint);
            return std::nullopt;
        }
        return found.front();
    }
    // Entry 0 is returned unchecked and `why` stays untouched, so the caller must test that it is
    // filled.
    return 0;
}

std::string_view entry_serial(const crlink_device_type& entry) {
    return crlink::serial_of(entry.SerialString);
}

void discover_controllers(crlink_device_type* devices) {
    // Entries that discovery leaves alone keep a null usbdev and so read as empty.
    std::fill_n(devices, kDeviceTableEntries, crlink_device_type{});
    crlink_devices_find(devices);
}

usb_dev_handle* open_chosen_controller(const crlink_device_type* devices,
                                       const ControllerChoice& choice) {
    std::string why;
    const std::optional<int> entry = chosen_entry(devices, choice, why, "--device N");
    if (!why.empty()) {
        std::printf("%s\n", why.c_str());
    }
    // The second test catches an empty entry 0 when nothing was chosen, the case that prints no
    // message.
    if (!entry || !attached(devices[*entry])) {
        return nullptr;
    }
    return crlink_device_open(devices[*entry].usbdev);
}

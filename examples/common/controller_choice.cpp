// SPDX-License-Identifier: MIT
#include "controller_choice.h"

#include "printable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

std::string shown_serial(std::string_view serial) {
    return crlink::printable(serial);
}

namespace {

constexpr std::size_t kSerialSize = sizeof(crlink_device_type{}.SerialString);

bool attached(const crlink_device_type& entry) {
    return entry.usbdev != nullptr;
}

// The filled entries whose serial is `serial`, in table order.
std::vector<int> entries_with_serial(const crlink_device_type* devices, const char* serial) {
    std::vector<int> found;
    for (int i = 0; i < kDeviceTableEntries; ++i) {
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
    if (error != std::errc{} || stop != end || index < 0 || index >= kDeviceTableEntries) {
        return std::nullopt;
    }
    return index;
}

// Prints ", "-separated items, one per filled entry, then ")" and a line
// feed; "none" when no entry is filled.
template <typename PrintEntry>
void print_attached(const crlink_device_type* devices, PrintEntry print_entry) {
    const char* separator = "";
    for (int i = 0; i < kDeviceTableEntries; ++i) {
        if (attached(devices[i])) {
            std::fputs(separator, stdout);
            print_entry(i);
            separator = ", ";
        }
    }
    std::printf("%s)\n", *separator == '\0' ? "none" : "");
}

void print_unknown_serial(const crlink_device_type* devices, const char* serial) {
    std::printf("No controller with serial %s (attached: ", shown_serial(serial).c_str());
    print_attached(devices, [devices](int i) {
        std::fputs(shown_serial(entry_serial(devices[i])).c_str(), stdout);
    });
}

void print_shared_serial(const std::vector<int>& entries, const char* serial) {
    std::printf("Several controllers have serial %s (entries ", shown_serial(serial).c_str());
    const char* separator = "";
    for (const int i : entries) {
        std::printf("%s%d", separator, i);
        separator = ", ";
    }
    std::printf("); pick one with --device N\n");
}

void print_empty_entry(const crlink_device_type* devices, const char* device) {
    std::printf("No controller in entry %s (attached: ", device);
    print_attached(devices, [](int i) { std::printf("%d", i); });
}

// The index of the chosen entry, or nothing after the message that says why
// the choice names no controller.
std::optional<int> chosen_entry(const crlink_device_type* devices, const ControllerChoice& choice) {
    if (choice.device != nullptr) {
        const std::optional<int> index = device_index(choice.device);
        if (!index || !attached(devices[*index])) {
            print_empty_entry(devices, choice.device);
            return std::nullopt;
        }
        return index;
    }
    if (choice.serial != nullptr) {
        const std::vector<int> found = entries_with_serial(devices, choice.serial);
        if (found.empty()) {
            print_unknown_serial(devices, choice.serial);
            return std::nullopt;
        }
        if (found.size() > 1) {
            print_shared_serial(found, choice.serial);
            return std::nullopt;
        }
        return found.front();
    }
    return 0;
}

} // namespace

std::string_view entry_serial(const crlink_device_type& entry) {
    return {entry.SerialString, strnlen(entry.SerialString, kSerialSize)};
}

void discover_controllers(crlink_device_type* devices) {
    std::fill_n(devices, kDeviceTableEntries, crlink_device_type{});
    crlink_devices_find(devices);
}

usb_dev_handle* open_chosen_controller(const crlink_device_type* devices,
                                       const ControllerChoice& choice) {
    const std::optional<int> entry = chosen_entry(devices, choice);
    if (!entry || !attached(devices[*entry])) {
        return nullptr;
    }
    return crlink_device_open(devices[*entry].usbdev);
}

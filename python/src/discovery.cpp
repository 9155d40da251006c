// SPDX-License-Identifier: MIT
#include "discovery.h"

#include "errors.h"

#include <controller_choice.h>

#include <utility>
#include <vector>

namespace py = pybind11;

namespace crlink::python {

namespace {

// Discovery into a cleared table, as every tool makes it; with the lock held.
struct DeviceTable {
    crlink_device_type entries[kDeviceTableEntries];
    DeviceTable() { discover_controllers(entries); }
};

py::str serial_text(const std::string& serial) {
    return py::bytes(serial).attr("decode")("utf-8", "replace");
}

} // namespace

py::list controllers() {
    std::vector<std::pair<int, std::string>> found;
    {
        const LibraryCall lock;
        const DeviceTable table;
        for (int i = 0; i < kDeviceTableEntries; ++i) {
            if (table.entries[i].usbdev != nullptr) {
                found.emplace_back(i, std::string(entry_serial(table.entries[i])));
            }
        }
    }
    py::list list;
    for (const auto& [index, serial] : found) {
        list.append(py::make_tuple(index, serial_text(serial)));
    }
    return list;
}

std::unique_ptr<Controller> open_controller(std::optional<std::string> serial,
                                            std::optional<long> device) {
    if (serial && device) {
        throw py::value_error("give serial or device, not both");
    }
    if (serial && serial->find('\0') != std::string::npos) {
        throw py::value_error("a serial holds no NUL character");
    }
    const std::string device_text = device ? std::to_string(*device) : "";
    const ControllerChoice choice{serial ? serial->c_str() : nullptr,
                                  device ? device_text.c_str() : nullptr};
    std::string why;
    std::optional<int> entry;
    int attached = 0;
    bool filled = false;
    std::string entry_name;
    usb_dev_handle* udev = nullptr;
    {
        const LibraryCall lock;
        const DeviceTable table;
        for (const auto& e : table.entries) {
            attached += e.usbdev != nullptr ? 1 : 0;
        }
        entry = chosen_entry(table.entries, choice, why, "device=N");
        filled = entry && table.entries[*entry].usbdev != nullptr;
        if (filled) {
            entry_name = entry_serial(table.entries[*entry]);
            udev = crlink_device_open(table.entries[*entry].usbdev);
        }
    }
    if (!entry) {
        raise_error(ErrorKind::NotFound, why, "crlink_devices_find", attached, nullptr);
    }
    if (!filled) {
        // No choice, and entry 0 is empty: the tools open nothing either.
        raise_error(ErrorKind::NotFound, "No controller attached", "crlink_devices_find", attached,
                    nullptr);
    }
    if (udev == nullptr) {
        raise_error(ErrorKind::OpenError,
                    "crlink_device_open gave no handle for entry " + std::to_string(*entry) +
                        " (serial " + entry_name + ")",
                    "crlink_device_open", 0, entry_name.c_str());
    }
    return std::make_unique<Controller>(udev, *entry, entry_name);
}

} // namespace crlink::python

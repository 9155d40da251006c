// SPDX-License-Identifier: MIT
// crlink.Controller, one open controller, and the results of its CAMAC
// calls (C struct sequences: a result costs one allocation).
#pragma once

#include "library_lock.h"

#include <libcrlink.h>

#include <pybind11/pybind11.h>

#include <atomic>
#include <string>

namespace crlink::python {

// Raises the ValueError of a call on a closed controller.
[[noreturn]] void raise_closed();

class Controller {
  public:
    Controller(usb_dev_handle* udev, int index, std::string serial)
        : udev_(udev), index_(index), serial_(std::move(serial)) {}
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    int index() const { return index_; }
    const std::string& serial() const { return serial_; }
    bool closed() const { return udev_.load(std::memory_order_relaxed) == nullptr; }

    // Closes the handle (a second close does nothing).  Raises crlink.Error
    // if crlink_device_close fails; the controller counts as closed either way.
    void close();

    // Runs `call(udev)` under the library lock; raises ValueError, without a
    // library call, once the controller is closed (also by another thread
    // while this one waited for the lock).
    template <class Call> auto locked(Call&& call);

    // The handle for the upgrade, which holds the lock itself; null if closed.
    usb_dev_handle* handle() const { return udev_.load(std::memory_order_relaxed); }

  private:
    std::atomic<usb_dev_handle*> udev_; // null once closed; changed under the library lock
    int index_;
    std::string serial_;
};

template <class Call> auto Controller::locked(Call&& call) {
    if (closed()) {
        raise_closed();
    }
    bool was_closed = false;
    decltype(call(static_cast<usb_dev_handle*>(nullptr))) result{};
    {
        const LibraryCall lock;
        usb_dev_handle* udev = udev_.load(std::memory_order_relaxed);
        if (udev == nullptr) {
            was_closed = true;
        } else {
            result = call(udev);
        }
    }
    if (was_closed) {
        raise_closed();
    }
    return result;
}

// Adds Controller, the result types, controllers() and open() to `module`.
void add_controller(pybind11::module_& module);

} // namespace crlink::python

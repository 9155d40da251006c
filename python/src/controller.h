// SPDX-License-Identifier: MIT
// crlink.Controller, one open controller.
#pragma once

#include "library_lock.h"

#include <libcrlink.h>

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace crlink::python {

// Raises the ValueError of a call on a closed controller.
[[noreturn]] void raise_closed();

class Controller {
  public:
    Controller(usb_dev_handle* udev, int index, std::string serial);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    Controller(Controller&&) = delete;
    Controller& operator=(Controller&&) = delete;

    int index() const { return index_; }
    const std::string& serial() const { return serial_; }
    bool closed() const { return udev_.load(std::memory_order_relaxed) == nullptr; }

    // Closes the handle (a second close does nothing).  Raises crlink.Error
    // if crlink_device_close fails; the controller counts as closed either
    // way.  In a forked child the handle is the parent's: it is forgotten
    // here without a library call.
    void close();

    // Raises, without a library call, for a controller that cannot be used
    // here: closed (ValueError), opened by another process (ValueError: a
    // forked child shares its parent's handle), or a call from inside the
    // progress callback (RuntimeError).  With the GIL held.
    void check_usable() const;

    // Runs `call(udev)` (noexcept) under the controller's lock and the
    // library lock, with the GIL released; raises as check_usable does, and
    // ValueError when another thread closed the controller while this one
    // waited.
    template <class Call> auto locked(Call&& call);

    // The controller's own lock.  Taken with the GIL released and before
    // the library lock, never after it; a batch or an upgrade (or an
    // acquisition run) holds it for its whole length so that no other
    // thread's call on this controller comes between its calls.
    std::mutex& own_lock() { return own_lock_; }

    // The handle, null once closed.  Read it with own_lock() held: a close
    // waits for that lock.
    usb_dev_handle* handle() const { return udev_.load(std::memory_order_relaxed); }

  private:
    std::atomic<usb_dev_handle*> udev_; // null once closed; changed under both locks
    int index_;
    std::string serial_;
    unsigned generation_; // process_generation() at the open
    pid_t opener_;        // the process that opened it, for the message
    std::mutex own_lock_;
};

template <class Call> auto Controller::locked(Call&& call) {
    check_usable();
    decltype(call(static_cast<usb_dev_handle*>(nullptr))) result{};
    const bool was_closed = without_gil([&]() noexcept {
        const std::lock_guard<std::mutex> own(own_lock_);
        const LibraryLock library;
        usb_dev_handle* udev = udev_.load(std::memory_order_relaxed);
        if (udev == nullptr) {
            return true;
        }
        result = call(udev);
        return false;
    });
    if (was_closed) {
        raise_closed();
    }
    return result;
}

// Adds Controller, the result types, controllers() and open() to `module`.
void add_controller(pybind11::module_& module);

} // namespace crlink::python

// SPDX-License-Identifier: MIT
#include "library_lock.h"

#include <pybind11/pybind11.h>

#include <trace_file.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace crlink::python {

namespace {

// The library lock is a ticket lock, served in the order asked: a thread
// that releases it and asks again at once (a batch, between two commands)
// queues behind the threads already waiting instead of barging past them.
// A waiter sleeps on `serving` (a futex of its own), not spinning.
struct TicketLock {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    std::atomic<std::uint32_t> next{0};    // the ticket of the next thread to ask
    std::atomic<std::uint32_t> serving{0}; // the ticket that holds the lock
};
TicketLock library;
// The threads that run Python code while they hold the library lock (the
// upgrade, around its progress callback): a crlink call from there would
// wait for itself.  The count spares every other call the thread-local look.
std::atomic<unsigned> holders_in_python{0};
thread_local bool holding_in_python = false;
std::atomic<unsigned> generation{0};

// A thread back from the library after the interpreter began to finalize:
// it holds no lock, and Python would end it by unwinding its stack through
// this module's frames.  It sleeps until the process ends instead.
[[noreturn]] void wait_for_the_end() {
    for (;;) {
        pause();
    }
}

// Sleeps while `word` holds `expected`; wakes every sleeper on `word`.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

void reset_in_child() {
    library.next.store(0, std::memory_order_relaxed);
    library.serving.store(0, std::memory_order_relaxed);
    holders_in_python.store(0, std::memory_order_relaxed);
    holding_in_python = false;
    generation.fetch_add(1, std::memory_order_relaxed);
    crlink::trace::forget_inherited_traces();
}

// At exit: wait for the call in progress, if any, and keep the lock, so that
// the front layer's trace is closed after a whole line and no thread calls
// the library again.
void hold_at_exit() {
    acquire_library_lock();
}

} // namespace

// The ticket's increment and the look at `serving` in acquire, and the
// store of `serving` and the look at `next` in release, are sequentially
// consistent: a release that does not see a new ticket, and so wakes no
// one, is seen by that ticket's look at `serving`.
void acquire_library_lock() {
    const std::uint32_t ticket = library.next.fetch_add(1);
    for (std::uint32_t now = library.serving.load(); now != ticket; now = library.serving.load()) {
        futex_wait(library.serving, now);
    }
}

void release_library_lock() {
    const std::uint32_t ticket = library.serving.load(std::memory_order_relaxed) + 1;
    library.serving.store(ticket);
    if (library.next.load() != ticket) {
        futex_wake_all(library.serving);
    }
}

bool library_lock_wanted() {
    return library.next.load(std::memory_order_relaxed) !=
           library.serving.load(std::memory_order_relaxed) + 1;
}

void mark_python_under_lock(bool on) {
    holding_in_python = on;
    if (on) {
        holders_in_python.fetch_add(1, std::memory_order_relaxed);
    } else {
        holders_in_python.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool library_lock_held_here() {
    return holders_in_python.load(std::memory_order_relaxed) != 0 && holding_in_python;
}

void refuse_reentry() {
    if (library_lock_held_here()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "crlink: called from inside upgrade_firmware's progress callback, which "
                        "holds the controller library until the upgrade has ended");
        throw pybind11::error_already_set();
    }
}

unsigned process_generation() {
    return generation.load(std::memory_order_relaxed);
}

PyThreadState* release_gil() {
    if (interpreter_finalizing()) {
        return nullptr;
    }
    return PyEval_SaveThread();
}

void take_gil(PyThreadState* state) {
    if (state == nullptr) {
        return;
    }
    if (interpreter_finalizing()) {
        wait_for_the_end();
    }
    PyEval_RestoreThread(state);
}

LibraryCall::LibraryCall() {
    refuse_reentry();
    state_ = release_gil();
    acquire_library_lock();
}

LibraryCall::~LibraryCall() noexcept(false) {
    release_library_lock();
    take_gil(state_);
}

void LibraryCall::take_gil_holding_lock(PyThreadState* state) {
    if (state != nullptr && interpreter_finalizing()) {
        release_library_lock();
        wait_for_the_end();
    }
    take_gil(state);
}

void LibraryCall::restore_current_exception() {
    try {
        // Rethrows the exception being handled, so this may only be called from inside a catch
        // block.
        throw;
    } catch (pybind11::error_already_set& error) {
        error.restore();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "crlink: unknown C++ exception");
    }
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

void install_fork_handler() {
    pthread_atfork(nullptr, nullptr, reset_in_child);
    std::atexit(hold_at_exit);
}

} // namespace crlink::python

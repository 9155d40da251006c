// SPDX-License-Identifier: MIT
// The locks around the controller library.
//
// Nothing says that the maker's library, the emulation or the front layer
// take concurrent calls, so every library call holds one lock of the
// process, the library lock.  Each controller has a lock of its own too
// (Controller), which a call on it holds around the library lock and a
// batch or an upgrade holds for its whole length, taking the library lock
// only for each of its calls: between two of them other controllers' calls
// get their turn.
//
// The order is always the same: the GIL released, then the controller's
// lock, then the library lock.  A thread may take the GIL back while it
// holds a lock (a progress callback, Ctrl-C in a batch), but no thread ever
// waits for a lock with the GIL held, so none of them can deadlock.
//
// The GIL is never taken back in a destructor: at the interpreter's exit
// Python ends a daemon thread that asks for it by unwinding its stack, and
// an unwind out of a destructor aborts the process.  A thread that comes
// back to Python once the interpreter is finalizing waits instead, holding
// no lock, until the process ends.
#pragma once

#include <Python.h>

#include <type_traits>

namespace crlink::python {

// The library lock for a thread that has no Python thread state (a C++
// thread of the acquisition engine), and for this module's own calls.
// Blocks until the lock is free; the GIL, if held, is not released, so call
// them without it.  A forked child starts with the lock free.
void acquire_library_lock();
void release_library_lock();

// Whether another thread waits for the library lock, which this thread
// holds: a batch passes it on between two commands then.
bool library_lock_wanted();

// Holds the library lock for its scope (the GIL already released).
class LibraryLock {
  public:
    LibraryLock() { acquire_library_lock(); }
    ~LibraryLock() { release_library_lock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

// Marks this thread as one that runs Python code while it holds the library
// lock (the upgrade, for its progress callback; with_gil), and unmarks it.
void mark_python_under_lock(bool on);

// Whether this thread is marked so (inside a progress callback).
bool library_lock_held_here();

// Raises RuntimeError when this thread holds the library lock: a call into
// crlink from inside upgrade_firmware's progress callback, which would wait
// for itself.  With the GIL held.
void refuse_reentry();

// How many forks this process is from the one that loaded the module: a
// handle opened under another number belongs to another process.
unsigned process_generation();

// Releases the GIL.  Null while the interpreter is finalizing: the thread
// that finalizes keeps the GIL then, so that no daemon thread gets it.
PyThreadState* release_gil();

// Takes the GIL back after release_gil (nothing for null).  A thread that
// comes back while the interpreter is finalizing never returns.
void take_gil(PyThreadState* state);

// Runs `work` (noexcept, it touches no Python object) with the GIL released.
template <class Work> auto without_gil(Work&& work) {
    static_assert(noexcept(work()), "the work without the GIL must not throw");
    PyThreadState* state = release_gil();
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
        take_gil(state);
    } else {
        auto result = work();
        take_gil(state);
        return result;
    }
}

// Holds the library lock, with the GIL released, for its lifetime: a call
// that concerns no one controller (discovery, configure()).  Made with the
// GIL held; raises as refuse_reentry does.  Its destructor takes the GIL
// back, and so lets Python's unwind of an exiting daemon thread through
// (noexcept(false)); it is never destroyed by an exception's unwind, since
// nothing between its construction and destruction throws.
class LibraryCall {
  public:
    LibraryCall();
    ~LibraryCall() noexcept(false);
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // Runs `call` with the GIL held again, the lock kept.  A Python exception
    // it raises stays set (PyErr_Occurred) and false is returned: the caller
    // raises it once the LibraryCall is gone.
    template <class Call> bool with_gil(Call&& call) {
        take_gil_holding_lock(state_);
        mark_python_under_lock(true);
        bool ok = true;
        try {
            call();
        } catch (...) {
            ok = false;
            restore_current_exception();
        }
        mark_python_under_lock(false);
        state_ = release_gil();
        return ok;
    }

    // Whether this thread holds the lock (inside a progress callback).
    static bool held_here() { return library_lock_held_here(); }

  private:
    // take_gil, but a thread that waits for the end lets the lock go first.
    static void take_gil_holding_lock(PyThreadState* state);
    static void restore_current_exception();
    PyThreadState* state_ = nullptr;
};

// Registers the process's handlers, once, when the module is loaded: after
// a fork the child's lock is free (a thread of the parent may have held
// it), the generation is bumped and the child writes nothing into the
// parent's trace; at exit the library lock is taken for good, so that the
// front layer closes its trace after the last call's whole line and no
// daemon thread calls the library after it.
// Whether the interpreter has begun to finalize (Python 3.13 made the test public).
bool interpreter_finalizing();

void install_fork_handler();

} // namespace crlink::python

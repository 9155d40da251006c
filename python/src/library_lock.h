// SPDX-License-Identifier: MIT
// The one lock of the process around the controller library.  The library
// is not thread-safe, so every call into it from Python holds this lock, and
// none holds Python's GIL meanwhile.  The order is always the same: the GIL
// is released first, then the lock is waited for; a thread that holds the
// lock takes the GIL back only for a moment (a progress callback) and never
// waits for the lock with the GIL held, so the two cannot deadlock.
#pragma once

#include <Python.h>

namespace crlink::python {

// Holds the lock, with the GIL released, for its lifetime.  Made with the GIL
// held.  Raises (a Python RuntimeError, as pybind11::error_already_set) when
// this thread already holds the lock: a call into crlink from inside a
// progress callback, which would otherwise wait for itself.
class LibraryCall {
  public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // Runs `call` with the GIL held again, the lock kept.  A Python exception
    // it raises stays set (PyErr_Occurred) and false is returned: the caller
    // raises it once the LibraryCall is gone.
    template <class Call> bool with_gil(Call&& call) {
        PyEval_RestoreThread(state_);
        bool ok = true;
        try {
            call();
        } catch (...) {
            ok = false;
            restore_current_exception();
        }
        state_ = PyEval_SaveThread();
        return ok;
    }

    // Whether this thread holds the lock (inside a progress callback).
    static bool held_here();

  private:
    static void restore_current_exception();
    PyThreadState* state_ = nullptr;
};

// The library lock alone, for a thread that holds no Python thread state
// (the acquisition's drain thread): taken and given back around each call.
void acquire_library_lock();
void release_library_lock();

// Registers the fork handler: the child's lock is reset (a thread of the
// parent may have held it) and the child writes nothing into the parent's
// trace.  Called once, when the module is loaded.
void install_fork_handler();

} // namespace crlink::python

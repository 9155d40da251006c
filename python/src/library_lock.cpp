// SPDX-License-Identifier: MIT
#include "library_lock.h"

#include <pybind11/pybind11.h>

#include <trace_file.h>

#include <pthread.h>

namespace crlink::python {

namespace {

pthread_mutex_t library_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local bool holding = false;

void reset_in_child() {
    pthread_mutex_init(&library_mutex, nullptr);
    holding = false;
    crlink::trace::forget_inherited_traces();
}

} // namespace

LibraryCall::LibraryCall() {
    if (holding) {
        PyErr_SetString(PyExc_RuntimeError,
                        "crlink: called from inside upgrade_firmware's progress callback, which "
                        "holds the controller library until the upgrade has ended");
        throw pybind11::error_already_set();
    }
    state_ = PyEval_SaveThread();
    pthread_mutex_lock(&library_mutex);
    holding = true;
}

LibraryCall::~LibraryCall() {
    holding = false;
    pthread_mutex_unlock(&library_mutex);
    PyEval_RestoreThread(state_);
}

bool LibraryCall::held_here() {
    return holding;
}

void LibraryCall::restore_current_exception() {
    try {
        throw;
    } catch (pybind11::error_already_set& error) {
        error.restore();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "crlink: unknown C++ exception");
    }
}

void acquire_library_lock() {
    pthread_mutex_lock(&library_mutex);
}

void release_library_lock() {
    pthread_mutex_unlock(&library_mutex);
}

void install_fork_handler() {
    pthread_atfork(nullptr, nullptr, reset_in_child);
}

} // namespace crlink::python

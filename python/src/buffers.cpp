// SPDX-License-Identifier: MIT
#include "buffers.h"

#include <pybind11/pybind11.h>

#include <string>

namespace crlink::python {

namespace {

[[noreturn]] void refuse(PyObject* type, const char* what, PyObject* object, const char* why) {
    PyErr_Format(type,
                 "%s must be a writable C-contiguous buffer (numpy array, bytearray, "
                 "array.array): this %.100s is %s",
                 what, Py_TYPE(object)->tp_name, why);
    // Picks up the Python error set just above.
    throw pybind11::error_already_set();
}

} // namespace

WritableBuffer::WritableBuffer(PyObject* object, const char* what) {
    if (!PyObject_CheckBuffer(object)) {
        refuse(PyExc_TypeError, what, object, "no buffer");
    }
    // On success the view stays held until the destructor releases it.
    if (PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) == 0) {
        return;
    }
    // The first error is dropped, as the second request finds a more exact reason.
    PyErr_Clear();
    // Why: look at it read-only, with its strides.
    if (PyObject_GetBuffer(object, &view_, PyBUF_FULL_RO) != 0) {
        PyErr_Clear();
        refuse(PyExc_ValueError, what, object, "not a buffer that can be written in place");
    }
    // Read before the release, which ends the view. An object that is both read-only and
    // non-contiguous is reported as read-only.
    const bool read_only = view_.readonly != 0;
    // Released by hand, since the destructor does not run when a constructor throws.
    PyBuffer_Release(&view_);
    refuse(PyExc_ValueError, what, object, read_only ? "read-only" : "not C-contiguous");
}

WritableBuffer::~WritableBuffer() {
    PyBuffer_Release(&view_);
}

} // namespace crlink::python

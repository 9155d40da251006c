// SPDX-License-Identifier: MIT
// A writable, C-contiguous buffer of a Python object (numpy array,
// bytearray, array.array, memoryview...), held for as long as the library
// writes into it: the object cannot be resized or freed meanwhile.
#pragma once

#include <Python.h>

#include <cstddef>

namespace crlink::python {

class WritableBuffer {
  public:
    // Raises TypeError for an object without the buffer protocol, ValueError
    // for a read-only or non-contiguous one (`what` names the argument in the
    // message).  With the GIL held.
    WritableBuffer(PyObject* object, const char* what);
    ~WritableBuffer();
    WritableBuffer(const WritableBuffer&) = delete;
    WritableBuffer& operator=(const WritableBuffer&) = delete;

    void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

} // namespace crlink::python

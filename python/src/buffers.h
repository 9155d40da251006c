// SPDX-License-Identifier: MIT
// The reads into the caller's memory (bulk and FIFO reads) and the buffer
// they write into.
#pragma once

#include "controller.h"

#include <Python.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>

namespace crlink::python {

// A writable, C-contiguous buffer of plain numbers or bytes of a Python
// object (numpy array, bytearray, array.array, memoryview...), held for as
// long as the library writes into it: the object cannot be resized or freed
// meanwhile.
class WritableBuffer {
  public:
    // Raises TypeError for an object without the buffer protocol or one
    // whose items are not plain numbers or bytes (a numpy object array holds
    // pointers), ValueError for a read-only or non-contiguous one (`what`
    // names the argument in the message).  With the GIL held.
    WritableBuffer(PyObject* object, const char* what);
    ~WritableBuffer();
    WritableBuffer(const WritableBuffer&) = delete;
    WritableBuffer& operator=(const WritableBuffer&) = delete;
    WritableBuffer(WritableBuffer&&) = delete;
    WritableBuffer& operator=(WritableBuffer&&) = delete;

    void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

// Whether the struct-module format of a buffer's items is one plain number
// or bytes ("B", "<i4", "10s", "Zd"...): nothing that holds a pointer ("O",
// "P") or a structure.
bool plain_item_format(std::string_view format);

// crlink_bulk_read into `buffer`, its size in bytes as the length: the
// bytes delivered.
int bulk_read_into(Controller& controller, pybind11::handle buffer, pybind11::handle timeout);

// crlink_bulk_read of at most `length` bytes, returned as bytes.
pybind11::bytes bulk_read(Controller& controller, pybind11::handle length,
                          pybind11::handle timeout);

// crlink_usbfifo_read of `length` into a buffer with room for `length`
// 32-bit words.
int fifo_read_into(Controller& controller, pybind11::handle buffer, pybind11::handle length,
                   pybind11::handle timeout);

} // namespace crlink::python

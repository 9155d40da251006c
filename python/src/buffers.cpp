// SPDX-License-Identifier: MIT
#include "buffers.h"

#include "arguments.h"
#include "errors.h"

#include <climits>
#include <cstdint>
#include <string>

namespace py = pybind11;

namespace crlink::python {

namespace {

[[noreturn]] void refuse(PyObject* type, const char* what, PyObject* object, const char* why) {
    PyErr_Format(type,
                 "%s must be a writable C-contiguous buffer of numbers or bytes (numpy array, "
                 "bytearray, array.array): this %.100s is %s",
                 what, Py_TYPE(object)->tp_name, why);
    throw py::error_already_set();
}

} // namespace

bool plain_item_format(std::string_view format) {
    if (!format.empty() &&
        std::string_view("@=<>!").find(format.front()) != std::string_view::npos) {
        format.remove_prefix(1);
    }
    while (!format.empty() && format.front() >= '0' && format.front() <= '9') {
        format.remove_prefix(1); // a count, as in "10s"
    }
    if (format.size() == 2 && format[0] == 'Z') {
        format.remove_prefix(1); // a complex number of two floats
        return std::string_view("efdg").find(format[0]) != std::string_view::npos;
    }
    return format.size() == 1 &&
           std::string_view("cbB?hHiIlLqQnNefdgs").find(format[0]) != std::string_view::npos;
}

WritableBuffer::WritableBuffer(PyObject* object, const char* what) {
    if (!PyObject_CheckBuffer(object)) {
        refuse(PyExc_TypeError, what, object, "no buffer");
    }
    if (PyObject_GetBuffer(object, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) ==
        0) {
        // No format means bytes ("B").
        if (view_.format == nullptr || plain_item_format(view_.format)) {
            return;
        }
        const std::string format = view_.format;
        PyBuffer_Release(&view_);
        PyErr_Format(PyExc_TypeError,
                     "%s must hold plain numbers or bytes, which the library may overwrite: "
                     "this %.100s holds items of format '%.40s'",
                     what, Py_TYPE(object)->tp_name, format.c_str());
        throw py::error_already_set();
    }
    PyErr_Clear();
    // Why: look at it read-only, with its strides.
    if (PyObject_GetBuffer(object, &view_, PyBUF_FULL_RO) != 0) {
        PyErr_Clear();
        refuse(PyExc_ValueError, what, object, "not a buffer that can be written in place");
    }
    const bool read_only = view_.readonly != 0;
    PyBuffer_Release(&view_);
    refuse(PyExc_ValueError, what, object, read_only ? "read-only" : "not C-contiguous");
}

WritableBuffer::~WritableBuffer() {
    PyBuffer_Release(&view_);
}

namespace {

int length_of(std::size_t bytes, const char* what) {
    if (bytes > static_cast<std::size_t>(INT_MAX)) {
        throw py::value_error(std::string(what) + " of " + std::to_string(bytes) +
                              " bytes is longer than the library's int length");
    }
    return static_cast<int>(bytes);
}

int count_argument(py::handle value, const char* name) {
    const int count = int_argument(value.ptr(), name);
    if (count < 0) {
        throw py::value_error(std::string(name) + " must be 0 or more, not " +
                              std::to_string(count));
    }
    return count;
}

constexpr const char* kFifoAmbiguity =
    "the read failed or the FIFO holds no data; the library does not tell the two apart";

} // namespace

int bulk_read_into(Controller& controller, py::handle buffer, py::handle timeout) {
    const int time_out = int_argument(timeout.ptr(), "timeout");
    const WritableBuffer target(buffer.ptr(), "buffer");
    const int length = length_of(target.size(), "buffer");
    const int result = controller.locked([&](usb_dev_handle* udev) noexcept {
        return crlink_bulk_read(udev, target.data(), length, time_out);
    });
    if (result < 0) {
        raise_failed("crlink_bulk_read", result, controller.serial().c_str());
    }
    return result;
}

py::bytes bulk_read(Controller& controller, py::handle length, py::handle timeout) {
    const int wanted = count_argument(length, "length");
    const int time_out = int_argument(timeout.ptr(), "timeout");
    controller.check_usable();
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, wanted);
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    auto owner = py::reinterpret_steal<py::bytes>(bytes);
    char* data = PyBytes_AS_STRING(bytes);
    const int result = controller.locked([&](usb_dev_handle* udev) noexcept {
        return crlink_bulk_read(udev, data, wanted, time_out);
    });
    if (result < 0) {
        raise_failed("crlink_bulk_read", result, controller.serial().c_str());
    }
    if (result == wanted) {
        return owner;
    }
    return {data, static_cast<std::size_t>(std::min(result, wanted))};
}

int fifo_read_into(Controller& controller, py::handle buffer, py::handle length,
                   py::handle timeout) {
    const int words = count_argument(length, "length");
    const int time_out = int_argument(timeout.ptr(), "timeout");
    const WritableBuffer target(buffer.ptr(), "buffer");
    // The library takes an int*; the unit of its length is not known on a
    // lab build (the emulation counts bytes), so the buffer must have room
    // for the most it could mean: `length` 32-bit words.
    const std::size_t needed = static_cast<std::size_t>(words) * sizeof(std::int32_t);
    if (target.size() < needed) {
        throw py::value_error(
            "the buffer holds " + std::to_string(target.size()) + " bytes, fewer than " +
            std::to_string(words) + " 32-bit words (" + std::to_string(needed) +
            " bytes): the unit of the library's length is not known, so the buffer "
            "must hold length words");
    }
    if (reinterpret_cast<std::uintptr_t>(target.data()) % alignof(int) != 0) {
        throw py::value_error("the buffer does not start at a 4-byte boundary, which the "
                              "library's int* needs");
    }
    const int result = controller.locked([&](usb_dev_handle* udev) noexcept {
        return crlink_usbfifo_read(udev, static_cast<int*>(target.data()), words, time_out);
    });
    if (result < 0) {
        raise_failed("crlink_usbfifo_read", result, controller.serial().c_str(), kFifoAmbiguity);
    }
    return result;
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <pybind11/pybind11.h>

#include <climits>
#include <cstring>

namespace py = pybind11;

namespace crlink::python {

long long_argument(PyObject* value, const char* name) {
    if (!PyLong_Check(value) && !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.100s", name,
                     Py_TYPE(value)->tp_name);
        throw py::error_already_set();
    }
    const long number = PyLong_AsLong(value);
    if (number == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return number;
}

int int_argument(PyObject* value, const char* name) {
    const long number = long_argument(value, name);
    if (number < INT_MIN || number > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s %ld does not fit the library's int", name, number);
        throw py::error_already_set();
    }
    return static_cast<int>(number);
}

std::string out_of_range(const Bound& bound, long value) {
    return std::string(bound.name) + " " + std::to_string(value) +
           " is out of range: " + bound.name + " is " + std::to_string(bound.low) + " to " +
           std::to_string(bound.high);
}

int bounded_argument(PyObject* value, const char* name, const Bound& bound) {
    const long number = long_argument(value, name);
    if (!within(bound, number)) {
        throw py::value_error(out_of_range(bound, number));
    }
    return static_cast<int>(number);
}

namespace {

[[noreturn]] void argument_error(const char* function, const char* what, const char* name) {
    PyErr_Format(PyExc_TypeError, "%s() %s '%s'", function, what, name);
    throw py::error_already_set();
}

// The position of `keyword` among `names`, or `count` for none.
std::size_t position_of(const char* keyword, const char* const* names, std::size_t count) {
    std::size_t i = 0;
    while (i < count && std::strcmp(names[i], keyword) != 0) {
        ++i;
    }
    return i;
}

} // namespace

void collect_arguments(const char* function, const char* const* names, std::size_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** values) {
    if (nargs > static_cast<Py_ssize_t>(count)) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu arguments (%zd given)", function, count,
                     nargs);
        throw py::error_already_set();
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        values[i] = args[i];
    }
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        const char* keyword = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
        if (keyword == nullptr) {
            throw py::error_already_set();
        }
        const std::size_t i = position_of(keyword, names, count);
        if (i == count) {
            argument_error(function, "got an unexpected keyword argument", keyword);
        }
        if (values[i] != nullptr) {
            argument_error(function, "got multiple values for argument", keyword);
        }
        values[i] = args[nargs + k];
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] == nullptr) {
            argument_error(function, "missing argument", names[i]);
        }
    }
}

void set_python_error() {
    try {
        throw;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
// The arguments of the module's methods, checked before any library call:
// integers as the library's int and long, N, A and F within their bounds,
// and the calling convention of the two fast methods, read() and write().
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>

namespace crlink::python {

// An integer argument (an int or an object with __index__) as a C long;
// TypeError for anything else, OverflowError past a long.  `name` names it
// in the message.
long long_argument(PyObject* value, const char* name);

// The same as a C int: OverflowError past an int.
int int_argument(PyObject* value, const char* name);

// The range of a CAMAC quantity.
struct Bound {
    const char* name; // "N", "A" or "F"
    long low;
    long high;
};
inline constexpr Bound kStation{"N", 0, 31};
inline constexpr Bound kSubaddress{"A", 0, 15};
inline constexpr Bound kFunction{"F", 0, 31};

// Whether `value` lies within `bound`, and the message when it does not:
// "N 33 is out of range: N is 0 to 31".
constexpr bool within(const Bound& bound, long value) {
    return value >= bound.low && value <= bound.high;
}
std::string out_of_range(const Bound& bound, long value);

// An integer argument `name` within `bound`; ValueError outside it.
int bounded_argument(PyObject* value, const char* name, const Bound& bound);

// Fills `values` with the arguments of a METH_FASTCALL | METH_KEYWORDS
// call, by position or by the names in `names`; all are required.
// TypeError as Python's own functions word it.
void collect_arguments(const char* function, const char* const* names, std::size_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** values);

// The arguments of a fast method, in the order of its names.
template <std::size_t Count> class Arguments {
  public:
    Arguments(const char* function, const std::array<const char*, Count>& names,
              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(Count)) {
            // A readout loop's call: all by position, nothing to look up.
            for (std::size_t i = 0; i < Count; ++i) {
                values_[i] = args[i];
            }
            return;
        }
        collect_arguments(function, names.data(), Count, args, nargs, kwnames, values_.data());
    }
    PyObject* operator[](std::size_t i) const { return values_[i]; }

  private:
    std::array<PyObject*, Count> values_{};
};

// Runs a fast method's body, a C++ exception turned into the Python error.
template <class Body> PyObject* fast_method(Body&& body);

// The Python error of the exception being handled; with the GIL held.
void set_python_error();

template <class Body> PyObject* fast_method(Body&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        set_python_error();
    }
    return nullptr;
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
// The results of the CAMAC calls, C struct sequences (a result costs one
// allocation): crlink.ReadResult (d, q, x), crlink.WriteResult (q, x) and
// crlink.BatchResult (numpy arrays d, q, x, result).
#pragma once

#include <pybind11/pybind11.h>

namespace crlink::python {

// Makes the three types and adds them to `module`.
void add_result_types(pybind11::module_& module);

// New results, their items given as new references (a null item: the error
// that is set is raised, the other items released).  With the GIL held.
PyObject* read_result(PyObject* d, PyObject* q, PyObject* x, PyObject* result);
PyObject* write_result(PyObject* q, PyObject* x, PyObject* result);
pybind11::object batch_result(pybind11::object d, pybind11::object q, pybind11::object x,
                              pybind11::object result);

} // namespace crlink::python

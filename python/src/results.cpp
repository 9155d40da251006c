// SPDX-License-Identifier: MIT
#include "results.h"

#include <initializer_list>

namespace py = pybind11;

namespace crlink::python {

namespace {

// Fields past n_in_sequence are attributes only: `d, q, x = c.read(...)`
// unpacks three.
PyStructSequence_Field read_fields[] = {{"d", "the data word (F0 to F7; 0 for other functions)"},
                                        {"q", "the Q response"},
                                        {"x", "the X response"},
                                        {"result", "what CAMAC_read returned (0 or more)"},
                                        {nullptr, nullptr}};
PyStructSequence_Desc read_desc = {"crlink.ReadResult", "The answer of Controller.read: d, q, x.",
                                   read_fields, 3};

PyStructSequence_Field write_fields[] = {{"q", "the Q response"},
                                         {"x", "the X response"},
                                         {"result", "what CAMAC_write returned (0 or more)"},
                                         {nullptr, nullptr}};
PyStructSequence_Desc write_desc = {
    "crlink.WriteResult", "The answer of Controller.write: q, x (and result).", write_fields, 2};

PyStructSequence_Field batch_fields[] = {
    {"d", "numpy int64 array: the data word of each read-group command, else 0"},
    {"q", "numpy int32 array: the Q responses"},
    {"x", "numpy int32 array: the X responses"},
    {"result", "numpy int32 array: what each call returned (0 or more)"},
    {nullptr, nullptr}};
PyStructSequence_Desc batch_desc = {
    "crlink.BatchResult",
    "The answers of Controller.execute, in the commands' order: d, q, x, result.", batch_fields, 4};

PyTypeObject* read_type = nullptr;
PyTypeObject* write_type = nullptr;
PyTypeObject* batch_type = nullptr;

PyTypeObject* make_type(py::module_& module, PyStructSequence_Desc& desc, const char* name) {
    PyTypeObject* type = PyStructSequence_NewType(&desc);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, py::handle(reinterpret_cast<PyObject*>(type)));
    return type;
}

// A new struct sequence of `type`, its items taken from `items`.
PyObject* sequence_of(PyTypeObject* type, std::initializer_list<PyObject*> items) {
    PyObject* result = PyStructSequence_New(type);
    bool complete = result != nullptr;
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        complete = complete && item != nullptr;
        if (result != nullptr && item != nullptr) {
            PyStructSequence_SET_ITEM(result, i, item);
        } else {
            Py_XDECREF(item);
        }
        ++i;
    }
    if (!complete) {
        Py_XDECREF(result); // its items still null are skipped
        throw py::error_already_set();
    }
    return result;
}

} // namespace

void add_result_types(py::module_& module) {
    read_type = make_type(module, read_desc, "ReadResult");
    write_type = make_type(module, write_desc, "WriteResult");
    batch_type = make_type(module, batch_desc, "BatchResult");
}

PyObject* read_result(PyObject* d, PyObject* q, PyObject* x, PyObject* result) {
    return sequence_of(read_type, {d, q, x, result});
}

PyObject* write_result(PyObject* q, PyObject* x, PyObject* result) {
    return sequence_of(write_type, {q, x, result});
}

py::object batch_result(py::object d, py::object q, py::object x, py::object result) {
    return py::reinterpret_steal<py::object>(
        sequence_of(batch_type, {d.release().ptr(), q.release().ptr(), x.release().ptr(),
                                 result.release().ptr()}));
}

} // namespace crlink::python

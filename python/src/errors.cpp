// SPDX-License-Identifier: MIT
#include "errors.h"

namespace py = pybind11;

namespace crlink::python {

namespace {

// Indexed by the value of ErrorKind, so the order must follow the enum: 0 Error, 1 NotFound, 2
// OpenError. Filled by add_error_classes; the references are kept for the life of the process.
PyObject* classes[3] = {nullptr, nullptr, nullptr};

PyObject* make_class(py::module_& module, const char* name, const char* doc, PyObject* base) {
    const std::string qualified = std::string("crlink.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, py::handle(type)); // the module keeps a reference too
    return type;
}

} // namespace

void add_error_classes(py::module_& module) {
    // Made first because the other two take it as their base: catching crlink.Error, or OSError,
    // catches all three.
    classes[0] =
        make_class(module, "Error",
                   "A call of the controller library failed.\n\n"
                   "Attributes: function, the C function's name; result, what it returned\n"
                   "(0 for a null handle from crlink_device_open).",
                   PyExc_OSError);
    classes[1] = make_class(module, "NotFound",
                            "open() names no controller: no serial or entry of that name, a "
                            "serial shared by several entries, or nothing attached.",
                            classes[0]);
    classes[2] =
        make_class(module, "OpenError",
                   "crlink_device_open returned no handle for the chosen controller.", classes[0]);
}

void raise_error(ErrorKind kind, const std::string& message, const char* function, long result) {
    PyObject* type = classes[static_cast<int>(kind)];
    // The instance is built here, not by PyErr_SetString, so that the two attributes can be set on
    // it before it is raised.
    py::object error = py::handle(type)(py::str(message));
    error.attr("function") = py::str(function);
    error.attr("result") = py::int_(result);
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

void raise_failed(const char* function, long result, const char* detail) {
    // For example, function "f", result -1 and detail "busy" give "f failed (result -1): busy".
    // The detail must not be null, since its first character is read.
    std::string message = std::string(function) + " failed (result " + std::to_string(result) + ")";
    if (*detail != '\0') {
        message += ": ";
        message += detail;
    }
    raise_error(ErrorKind::Error, message, function, result);
}

} // namespace crlink::python

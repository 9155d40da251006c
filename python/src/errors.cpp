// SPDX-License-Identifier: MIT
#include "errors.h"

#include <replay.h>

#include <optional>

namespace py = pybind11;

namespace crlink::python {

namespace {

PyObject* classes[4] = {nullptr, nullptr, nullptr, nullptr};

PyObject* make_class(py::module_& module, const char* name, const char* doc, PyObject* base) {
    const std::string qualified = std::string("crlink.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, py::handle(type)); // the module keeps a reference too
    return type;
}

// A new exception of `kind` with `message`; a ReplayMismatch instead when the
// latest library call of this thread was off the recording of the replay,
// whose message says which line was recorded and which call was made (and
// why, when a discovery found the recorded one taken).
py::object new_error(ErrorKind kind, const std::string& message) {
    const std::optional<front::Mismatch> mismatch = front::take_mismatch();
    if (!mismatch) {
        return py::handle(classes[static_cast<int>(kind)])(py::str(message));
    }
    std::string text = message + ": the replay's line " + std::to_string(mismatch->line) +
                       " records " + mismatch->recorded + ", the call was " + mismatch->called;
    if (mismatch->discovery_taken) {
        text += "; the recording holds no discovery here: an earlier controllers() or open() took "
                "the one it holds (a tool's recording holds one); to replay a tool's run, call "
                "open() alone";
    }
    py::object error =
        py::handle(classes[static_cast<int>(ErrorKind::ReplayMismatch)])(py::str(text));
    error.attr("line") = py::int_(mismatch->line);
    error.attr("recorded") = py::str(mismatch->recorded);
    error.attr("called") = py::str(mismatch->called);
    return error;
}

} // namespace

void add_error_classes(py::module_& module) {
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
    classes[3] = make_class(module, "ReplayMismatch",
                            "A call off the recording of the replay (CRLINK_REPLAY): not the "
                            "function or the inputs of the next recorded line, or past the "
                            "last one.\n\n"
                            "Attributes, beside Error's: line, the recording's line; recorded, "
                            "that line (or \"end of recording\"); called, the call's line.",
                            classes[0]);
}

void raise_error(ErrorKind kind, const std::string& message, const char* function, long result) {
    py::object error = new_error(kind, message);
    error.attr("function") = py::str(function);
    error.attr("result") = py::int_(result);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raise_failed(const char* function, long result, const char* detail) {
    std::string message = std::string(function) + " failed (result " + std::to_string(result) + ")";
    if (*detail != '\0') {
        message += ": ";
        message += detail;
    }
    raise_error(ErrorKind::Error, message, function, result);
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
#include "errors.h"

#include <replay.h>

#include <optional>

namespace py = pybind11;

namespace crlink::python {

namespace {

PyObject* classes[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
PyObject* interrupted_class = nullptr;

PyObject* make_class(py::module_& module, const char* name, const char* doc, PyObject* base) {
    const std::string qualified = std::string("crlink.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, py::handle(type)); // the module keeps a reference too
    return type;
}

py::object serial_object(const char* serial) {
    if (serial == nullptr) {
        return py::none();
    }
    return py::bytes(serial).attr("decode")("utf-8", "replace");
}

void set_batch_attributes(py::object& error, const BatchStop& batch) {
    error.attr("results") = batch.results;
    error.attr("index") = py::int_(batch.index);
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

py::object error_of(ErrorKind kind, const std::string& message, const char* function, long result,
                    const char* serial) {
    py::object error = new_error(kind, message);
    error.attr("function") = py::str(function);
    error.attr("result") = py::int_(result);
    error.attr("serial") = serial_object(serial);
    return error;
}

[[noreturn]] void raise_object(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

} // namespace

void add_error_classes(py::module_& module) {
    classes[0] = make_class(module, "Error",
                            "A call of the controller library failed.\n\n"
                            "Attributes: function, the C function's name; result, what it\n"
                            "returned (0 for a null handle from crlink_device_open); serial,\n"
                            "the controller's serial (None where no controller is concerned).",
                            PyExc_OSError);
    classes[1] = make_class(module, "NotFound",
                            "open() names no controller: no serial or entry of that name, a "
                            "serial shared by several entries, or nothing attached.",
                            classes[0]);
    classes[2] =
        make_class(module, "OpenError",
                   "crlink_device_open returned no handle for the chosen controller.", classes[0]);
    classes[3] = make_class(module, "BatchError",
                            "A command of Controller.execute() failed; the batch stopped there.\n\n"
                            "Attributes, besides crlink.Error's: index, the failed row;\n"
                            "results, a BatchResult of the commands before it.",
                            classes[0]);
    classes[4] = make_class(module, "ReplayMismatch",
                            "A call off the recording of the replay (CRLINK_REPLAY): not the "
                            "function or the inputs of the next recorded line, or past the "
                            "last one.\n\n"
                            "Attributes, beside Error's: line, the recording's line; recorded, "
                            "that line (or \"end of recording\"); called, the call's line. "
                            "A row of execute() off the recording carries index and results "
                            "as BatchError does.",
                            classes[0]);
    interrupted_class =
        make_class(module, "BatchInterrupted",
                   "Ctrl-C stopped Controller.execute() between two commands (a "
                   "KeyboardInterrupt).\n\n"
                   "Attributes: index, the first row not run; results, a BatchResult of the\n"
                   "commands before it.",
                   PyExc_KeyboardInterrupt);
}

void raise_error(ErrorKind kind, const std::string& message, const char* function, long result,
                 const char* serial) {
    raise_object(error_of(kind, message, function, result, serial));
}

void raise_failed(const char* function, long result, const char* serial, const std::string& detail,
                  const BatchStop* batch) {
    std::string message = std::string(function) + " failed (result " + std::to_string(result) + ")";
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    if (batch == nullptr) {
        raise_object(error_of(ErrorKind::Error, message, function, result, serial));
    }
    py::object error = error_of(ErrorKind::BatchError, message, function, result, serial);
    set_batch_attributes(error, *batch);
    raise_object(error);
}

void raise_interrupted(const BatchStop& batch, const py::error_already_set& cause) {
    py::object error = py::handle(interrupted_class)(
        py::str("execute() stopped by Ctrl-C before command " + std::to_string(batch.index) +
                "; .results holds the commands before it"));
    set_batch_attributes(error, batch);
    PyObject* keyboard_interrupt = cause.value().ptr();
    Py_INCREF(keyboard_interrupt); // PyException_SetCause steals it
    PyException_SetCause(error.ptr(), keyboard_interrupt);
    raise_object(error);
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
#include "messages.h"

#include "library_lock.h"

#include <message_sink.h>

#include <Python.h>

#include <string>
#include <string_view>
#include <unistd.h>

namespace crlink::python {

namespace {

// The line on file descriptor 2, where the interpreter can no longer log.
void write_to_fd_2(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(2, line.data(), line.size());
        if (written <= 0) {
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

// logging.getLogger("crlink").warning(text); false if it raised.
bool log_warning(std::string_view text) {
    PyObject* logging = PyImport_ImportModule("logging");
    PyObject* logger = logging ? PyObject_CallMethod(logging, "getLogger", "s", "crlink") : nullptr;
    PyObject* message =
        logger ? PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                      "backslashreplace")
               : nullptr;
    PyObject* done = message ? PyObject_CallMethod(logger, "warning", "O", message) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(message);
    Py_XDECREF(logger);
    Py_XDECREF(logging);
    return done != nullptr;
}

// The sink: called from any thread inside a library call, mostly with the
// library lock held and the GIL released (the lock is always taken without
// the GIL, so taking the GIL here cannot deadlock), or from a thread that
// Python never saw.  Nothing it raises leaves it: a failed log goes to fd 2,
// and a Ctrl-C that arrived meanwhile is raised again at the next check.
void log_line(std::string_view line) {
    if (!Py_IsInitialized() || interpreter_finalizing()) {
        write_to_fd_2(line);
        return;
    }
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback); // an error being raised stays as it is
    if (!log_warning(line)) {
        const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
        PyErr_Clear();
        write_to_fd_2(std::string(line) + "\n");
        if (interrupted) {
            PyErr_SetInterrupt();
        }
    }
    PyErr_Restore(type, value, traceback);
    PyGILState_Release(gil);
}

} // namespace

void send_messages_to_logging() {
    trace::set_message_sink(log_line);
}

} // namespace crlink::python

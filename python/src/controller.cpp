// SPDX-License-Identifier: MIT
#include "controller.h"

#include "arguments.h"
#include "batch.h"
#include "buffers.h"
#include "discovery.h"
#include "errors.h"
#include "results.h"

#include <camac_functions.h>
#include <trace_format.h>

#include <pybind11/stl.h>

#include <unistd.h>

#include <array>
#include <vector>

namespace py = pybind11;

namespace crlink::python {

// ValueError, as Python's own file objects raise for an operation after close().
void raise_closed() {
    throw py::value_error("crlink: the controller is closed");
}

Controller::Controller(usb_dev_handle* udev, int index, std::string serial)
    : udev_(udev), index_(index), serial_(std::move(serial)), generation_(process_generation()),
      opener_(getpid()) {}

Controller::~Controller() {
    // A controller dropped without close() is closed quietly, as a file is;
    // not from inside a progress callback, where the lock is this thread's,
    // and not in a forked child, where the handle is the parent's.
    if (!closed() && generation_ == process_generation() && !library_lock_held_here() &&
        Py_IsInitialized()) {
        try {
            close();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("closing a crlink.Controller");
        } catch (const std::exception&) {
        }
    }
}

void Controller::check_usable() const {
    refuse_reentry();
    if (generation_ != process_generation()) {
        PyErr_Format(PyExc_ValueError,
                     "crlink: this controller was opened in process %ld, whose handle a forked "
                     "child must not use: open it again here",
                     static_cast<long>(opener_));
        throw py::error_already_set();
    }
    if (closed()) {
        raise_closed();
    }
}

void Controller::close() {
    if (generation_ != process_generation()) {
        udev_.store(nullptr, std::memory_order_relaxed); // the parent's: forgotten, not closed
        return;
    }
    refuse_reentry();
    const int result = without_gil([&]() noexcept {
        const std::lock_guard<std::mutex> own(own_lock_);
        const LibraryLock library;
        usb_dev_handle* udev = udev_.exchange(nullptr, std::memory_order_relaxed);
        return udev != nullptr ? crlink_device_close(udev) : 0;
    });
    if (result < 0) {
        raise_failed("crlink_device_close", result, serial_.c_str());
    }
}

namespace {

constexpr int kDefaultTimeout = 100; // ms, what korven_daq_2249 and taslin_reset wait

Controller& controller_of(PyObject* self) {
    return py::handle(self).cast<Controller&>();
}

// A call whose only answer is its result: raised when negative.
template <class Call> int checked(Controller& controller, const char* function, Call&& call) {
    const int result = controller.locked(std::forward<Call>(call));
    if (result < 0) {
        raise_failed(function, result, controller.serial().c_str());
    }
    return result;
}

// read(n, a, f) and write(n, a, f, d): the calls of a readout loop, made
// without pybind11's dispatch.
PyObject* read_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fast_method([&]() -> PyObject* {
        static constexpr std::array<const char*, 3> kNames{"n", "a", "f"};
        const Arguments<3> given("read", kNames, args, nargs, kwnames);
        const int n = bounded_argument(given[0], "n", kStation);
        const int a = bounded_argument(given[1], "a", kSubaddress);
        const int f = bounded_argument(given[2], "f", kFunction);
        if (crlink::is_write_function(f)) {
            throw py::value_error("F" + std::to_string(f) +
                                  " is a write function (F16 to F23): use write(n, a, f, d)");
        }
        long d = 0;
        int q = 0;
        int x = 0;
        const int result =
            checked(controller_of(self), "CAMAC_read", [&](usb_dev_handle* udev) noexcept {
                return static_cast<int>(CAMAC_read(udev, n, a, f, &d, &q, &x));
            });
        return read_result(PyLong_FromLong(d), PyLong_FromLong(q), PyLong_FromLong(x),
                           PyLong_FromLong(result));
    });
}

PyObject* write_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fast_method([&]() -> PyObject* {
        static constexpr std::array<const char*, 4> kNames{"n", "a", "f", "d"};
        const Arguments<4> given("write", kNames, args, nargs, kwnames);
        const int n = bounded_argument(given[0], "n", kStation);
        const int a = bounded_argument(given[1], "a", kSubaddress);
        const int f = bounded_argument(given[2], "f", kFunction);
        const long d = long_argument(given[3], "d");
        if (!crlink::is_write_function(f)) {
            throw py::value_error("F" + std::to_string(f) +
                                  " is no write function (F16 to F23): use read(n, a, f)");
        }
        int q = 0;
        int x = 0;
        const int result =
            checked(controller_of(self), "CAMAC_write", [&](usb_dev_handle* udev) noexcept {
                return CAMAC_write(udev, n, a, f, d, &q, &x);
            });
        return write_result(PyLong_FromLong(q), PyLong_FromLong(x), PyLong_FromLong(result));
    });
}

// The docstrings begin with the text signature ("NAME(PARAMETERS)\n--\n\n"),
// from which inspect.signature and help() read the parameters.
PyMethodDef read_definition = {
    "read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_method)),
    METH_FASTCALL | METH_KEYWORDS,
    "read($self, /, n, a, f)\n--\n\n"
    "read(n: int, a: int, f: int) -> ReadResult(d, q, x)\n\n"
    "CAMAC command N,A,F through CAMAC_read: the read group F0 to F7 and the\n"
    "commands without data.  X=0 or Q=0 is an answer, not an error; a negative\n"
    "result raises crlink.Error.  N is 0 to 31, A 0 to 15, F 0 to 31 (ValueError\n"
    "otherwise); F16 to F23 raise ValueError (use write)."};
PyMethodDef write_definition = {
    "write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_method)),
    METH_FASTCALL | METH_KEYWORDS,
    "write($self, /, n, a, f, d)\n--\n\n"
    "write(n: int, a: int, f: int, d: int) -> WriteResult(q, x)\n\n"
    "CAMAC command N,A,F (F16 to F23) with the data word D through CAMAC_write.\n"
    "X=0 or Q=0 is an answer; a negative result raises crlink.Error.  Other F\n"
    "raise ValueError, as N, A and F out of their ranges do."};

// The descriptor keeps a pointer to `definition` and copies nothing, so the PyMethodDef must live
// as long as the type; the two used here have static storage.
void add_fast_method(py::class_<Controller>& type, PyMethodDef& definition) {
    PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
    if (method == nullptr) {
        throw py::error_already_set();
    }
    type.attr(definition.ml_name) = py::reinterpret_steal<py::object>(method);
}

// One stack word: an int, or an (N, A, F) command encoded as N*512 + A*32 + F.
long stack_word(py::handle item, std::size_t index) {
    if (PyLong_Check(item.ptr()) || PyIndex_Check(item.ptr())) {
        return long_argument(item.ptr(), "a stack word");
    }
    PyObject* naf = PyTuple_Check(item.ptr()) || PyList_Check(item.ptr())
                        ? PySequence_Fast(item.ptr(), "")
                        : nullptr;
    if (naf == nullptr) {
        PyErr_Format(PyExc_TypeError,
                     "stack word %zu must be an integer or an (N, A, F) command, not %.100s", index,
                     Py_TYPE(item.ptr())->tp_name);
        throw py::error_already_set();
    }
    const auto owner = py::reinterpret_steal<py::object>(naf);
    long numbers[3] = {-1, -1, -1};
    const bool three = PySequence_Fast_GET_SIZE(naf) == 3;
    for (Py_ssize_t i = 0; three && i < 3; ++i) {
        numbers[i] = long_argument(PySequence_Fast_GET_ITEM(naf, i), "a stack command's number");
    }
    if (!three || !within(kStation, numbers[0]) || !within(kSubaddress, numbers[1]) ||
        !within(kFunction, numbers[2])) {
        throw py::value_error("stack word " + std::to_string(index) +
                              ": a command is (N, A, F) with N 0 to 31, A 0 to 15, F 0 to 31");
    }
    return numbers[0] * 512 + numbers[1] * 32 + numbers[2];
}

int load_stack(Controller& controller, py::handle commands, py::handle address) {
    const int at = int_argument(address.ptr(), "address");
    constexpr auto kMax = static_cast<std::size_t>(crlink::trace::kMaxStackWords);
    std::vector<long> stack{0};
    for (py::handle item : py::iter(commands)) {
        if (stack.size() - 1 == kMax) {
            throw py::value_error("a readout stack holds at most " + std::to_string(kMax) +
                                  " words after its count word; this one has more");
        }
        stack.push_back(stack_word(item, stack.size() - 1));
    }
    stack[0] = static_cast<long>(stack.size() - 1);
    return checked(controller, "crlink_stack_write", [&](usb_dev_handle* udev) noexcept {
        return crlink_stack_write(udev, at, stack.data());
    });
}

int write_register(Controller& controller, py::handle address, py::handle value) {
    const int at = int_argument(address.ptr(), "address");
    const long word = long_argument(value.ptr(), "value");
    return checked(controller, "crlink_register_write", [&](usb_dev_handle* udev) noexcept {
        return crlink_register_write(udev, at, word);
    });
}

// The value of a register, read by `read` (CAMAC_register_read or
// VME_register_read, named `function` in the error of a failed read).
template <class Address>
long register_value(Controller& controller, const char* function,
                    int (*read)(usb_dev_handle*, Address, long*), Address address) {
    long value = 0;
    checked(controller, function,
            [&](usb_dev_handle* udev) noexcept { return read(udev, address, &value); });
    return value;
}

long camac_register(Controller& controller, py::handle address) {
    return register_value(controller, "CAMAC_register_read", &CAMAC_register_read,
                          int_argument(address.ptr(), "address"));
}

long vme_register(Controller& controller, py::handle address) {
    return register_value(controller, "VME_register_read", &VME_register_read,
                          long_argument(address.ptr(), "address"));
}

} // namespace

void add_controller(py::module_& module) {
    add_result_types(module);

    py::options options;
    options.disable_function_signatures(); // each docstring begins with its own
    py::class_<Controller> type(module, "Controller",
                                "One open controller; made by crlink.open().  A context manager "
                                "that closes it.");
    type.def_property_readonly("index", &Controller::index,
                               "its entry in the device table of the discovery that opened it")
        .def_property_readonly("serial", &Controller::serial, "its serial")
        .def_property_readonly("closed", &Controller::closed)
        .def("close", &Controller::close,
             "close(self, /)\n--\n\n"
             "Closes the handle; later calls raise ValueError.  In a forked child\n"
             "the handle is the parent's: it is forgotten, not closed.")
        .def(
            "__enter__", [](py::object self) { return self; }, "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__",
            [](Controller& self, py::handle, py::handle, py::handle) {
                self.close();
                return false;
            },
            "__exit__(self, exc_type, exc_value, traceback, /)\n--\n\nCloses the controller.")
        .def(
            "__repr__",
            [](const Controller& self) {
                return "<crlink.Controller " + std::to_string(self.index()) + " " + self.serial() +
                       (self.closed() ? " closed>" : ">");
            },
            "__repr__(self, /)\n--\n\n")
        .def(
            "z",
            [](Controller& self) {
                return checked(self, "CAMAC_Z",
                               [](usb_dev_handle* u) noexcept { return CAMAC_Z(u); });
            },
            "z(self, /)\n--\n\nDataway initialise (CAMAC_Z) -> int, its result (0 or more).")
        .def(
            "c",
            [](Controller& self) {
                return checked(self, "CAMAC_C",
                               [](usb_dev_handle* u) noexcept { return CAMAC_C(u); });
            },
            "c(self, /)\n--\n\nDataway clear (CAMAC_C) -> int, its result (0 or more).")
        .def(
            "inhibit",
            [](Controller& self, bool on) {
                return checked(self, "CAMAC_I",
                               [on](usb_dev_handle* u) noexcept { return CAMAC_I(u, on ? 1 : 0); });
            },
            py::arg("on"),
            "inhibit(self, /, on)\n--\n\n"
            "inhibit(on: bool) -> int: sets (True) or removes (False) the dataway\n"
            "inhibit (CAMAC_I); its result (0 or more).")
        .def("execute", &execute, py::arg("commands"),
             "execute(self, /, commands)\n--\n\n"
             "execute(commands: numpy integer array (n, 3) or (n, 4) | Iterable[Sequence[int]])\n"
             "    -> BatchResult(d, q, x, result)\n\n"
             "Runs the commands, rows N,A,F or N,A,F,D (a write's row needs D), one\n"
             "after the other without the GIL.  The first that fails stops the batch\n"
             "with crlink.BatchError (.index, .results of the commands before it).\n"
             "Ctrl-C in the main thread stops it between two commands with\n"
             "crlink.BatchInterrupted, a KeyboardInterrupt (.index, .results); in\n"
             "another thread the batch runs to its end.  No other thread's call on\n"
             "this controller comes between its commands; other controllers' do.")
        .def("load_stack", &load_stack, py::arg("commands"), py::arg("address") = 2,
             "load_stack(self, /, commands, address=2)\n--\n\n"
             "load_stack(commands: Iterable[int | tuple[int, int, int]], address: int = 2)\n"
             "    -> int\n\n"
             "Loads a readout stack (crlink_stack_write), at most 255 words: integers or\n"
             "(N, A, F) commands; the count word is added.  Its result (0 or more).")
        .def("write_register", &write_register, py::arg("address"), py::arg("value"),
             "write_register(self, /, address, value)\n--\n\n"
             "write_register(address: int, value: int) -> int: crlink_register_write;\n"
             "its result (0 or more).")
        .def("camac_register", &camac_register, py::arg("address"),
             "camac_register(self, /, address)\n--\n\n"
             "camac_register(address: int) -> int: reads a KORVEN register\n"
             "(CAMAC_register_read).")
        .def("vme_register", &vme_register, py::arg("address"),
             "vme_register(self, /, address)\n--\n\n"
             "vme_register(address: int) -> int: reads a TASLIN register\n"
             "(VME_register_read).")
        .def("bulk_read_into", &bulk_read_into, py::arg("buffer"),
             py::arg("timeout") = kDefaultTimeout,
             "bulk_read_into(self, /, buffer, timeout=100)\n--\n\n"
             "bulk_read_into(buffer: writable buffer of numbers or bytes, timeout: int = 100)\n"
             "    -> int\n\n"
             "crlink_bulk_read into the buffer, its size in bytes as the length; returns\n"
             "the bytes delivered, 0 when there is no data.")
        .def("bulk_read", &bulk_read, py::arg("length"), py::arg("timeout") = kDefaultTimeout,
             "bulk_read(self, /, length, timeout=100)\n--\n\n"
             "bulk_read(length: int, timeout: int = 100) -> bytes\n\n"
             "crlink_bulk_read of at most length bytes (empty: no data).")
        .def("fifo_read_into", &fifo_read_into, py::arg("buffer"), py::arg("length"),
             py::arg("timeout") = kDefaultTimeout,
             "fifo_read_into(self, /, buffer, length, timeout=100)\n--\n\n"
             "fifo_read_into(buffer: writable buffer of numbers or bytes, length: int,\n"
             "               timeout: int = 100) -> int\n\n"
             "crlink_usbfifo_read of length.  The buffer must have room for length\n"
             "32-bit words: the unit of the library's length is not known on a lab\n"
             "build, so the largest it could mean is asked (the emulation counts\n"
             "bytes).  A negative result, a failure or an empty FIFO (the library\n"
             "does not tell them apart), raises crlink.Error.");
    add_fast_method(type, read_definition);
    add_fast_method(type, write_definition);

    module.def("controllers", &controllers,
               "controllers()\n--\n\n"
               "controllers() -> list[tuple[int, str]]\n\n"
               "Discovery: a list of (index, serial), one per controller attached.");
    module.def("_open", &open_controller, py::arg("serial") = py::none(),
               py::arg("device") = py::none(), "_open(serial=None, device=None)\n--\n\n");
}

} // namespace crlink::python

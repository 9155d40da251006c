// SPDX-License-Identifier: MIT
#include "controller.h"

#include "buffers.h"
#include "errors.h"

#include <camac_functions.h>
#include <controller_choice.h>
#include <trace_format.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace crlink::python {

namespace {

constexpr int kDefaultTimeout = 100; // ms, what korven_daq_2249 and taslin_reset wait

// The C struct sequences of the results.  Fields past n_in_sequence are
// attributes only: `d, q, x = c.read(...)` unpacks three.
PyStructSequence_Field read_fields[] = {{"d", "the data word (F0 to F7; 0 for other functions)"},
                                        {"q", "the Q response"},
                                        {"x", "the X response"},
                                        {"result", "what CAMAC_read returned (0 or more)"},
                                        {nullptr, nullptr}};
PyStructSequence_Desc read_desc = {"crlink.ReadResult", "The answer of Controller.read: d, q, x.",
                                   read_fields, 3};

PyStructSequence_Field write_fields[] = {
    {"q", "the Q response (0 if the call failed)"},
    {"x", "the X response (0 if the call failed)"},
    {"result", "what CAMAC_write returned: negative for a failure, which is not raised"},
    {nullptr, nullptr}};
PyStructSequence_Desc write_desc = {
    "crlink.WriteResult", "The answer of Controller.write: q, x (and result).", write_fields, 2};

PyStructSequence_Field batch_fields[] = {
    {"d", "numpy int64 array: the data word of each read-group command, else 0"},
    {"q", "numpy int32 array: the Q responses"},
    {"x", "numpy int32 array: the X responses"},
    {"result", "numpy int32 array: what each call returned; negative for a failed command"},
    {nullptr, nullptr}};
PyStructSequence_Desc batch_desc = {
    "crlink.BatchResult",
    "The answers of Controller.execute, in the commands' order: d, q, x, result.", batch_fields, 4};

PyTypeObject* read_type = nullptr;
PyTypeObject* write_type = nullptr;
PyTypeObject* batch_type = nullptr;

// Makes the type from its description and publishes it under `name`. add_object() takes a
// reference of its own, so the one made here stays with the returned pointer, and the type lives
// on even if the attribute is deleted from the module.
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
    // Takes over one reference per item whatever happens. A null item means that its maker failed
    // and left a Python error set, which becomes an exception once all items are dealt with;
    // callers can therefore list PyLong_FromLong() calls without checking each.
    PyObject* result = PyStructSequence_New(type);
    Py_ssize_t i = 0;
    // The loop goes on after a failure, as stopping would leak the items still to come.
    for (PyObject* item : items) {
        if (result == nullptr || item == nullptr) {
            Py_XDECREF(item);
        } else {
            PyStructSequence_SET_ITEM(result, i, item);
        }
        ++i;
    }
    if (result == nullptr) {
        throw py::error_already_set();
    }
    // A slot left null marks an item that could not be made; releasing the result also releases
    // the items already stored in it.
    for (Py_ssize_t j = 0; j < i; ++j) {
        if (PyStructSequence_GET_ITEM(result, j) == nullptr) {
            Py_DECREF(result);
            throw py::error_already_set();
        }
    }
    return result;
}

[[noreturn]] void value_error(const std::string& message) {
    throw py::value_error(message);
}

// An integer argument as a C int.
int int_argument(PyObject* value, const char* name) {
    // PyLong_Check() takes Python ints, PyIndex_Check() whatever has __index__, such as numpy
    // integers. A float has neither and is refused rather than cut to a whole number.
    if (!PyLong_Check(value) && !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.100s", name,
                     Py_TYPE(value)->tp_name);
        throw py::error_already_set();
    }
    const long number = PyLong_AsLong(value);
    // -1 is a legal value as well as the error return, so only a pending Python error tells a
    // failed conversion apart.
    if (number == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    // With a 64-bit long, 2147483648 passes the conversion above but does not fit an int; the cast
    // would make another number of it.
    if (number < INT_MIN || number > INT_MAX) {
        PyErr_Format(PyExc_OverflowError, "%s %ld does not fit the library's int", name, number);
        throw py::error_already_set();
    }
    return static_cast<int>(number);
}

// Like int_argument(), but without the narrowing; a number too big for a long gets its
// OverflowError from PyLong_AsLong().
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

// The arguments of a METH_FASTCALL | METH_KEYWORDS call, by position or by
// the names in `names`; all are required.
template <std::size_t Count> struct Arguments {
    PyObject* values[Count] = {};

    // Fills values[] in the order of `names`, positions first and keywords second. For read(5,
    // f=0, a=2) nargs is 1 and kwnames is (f, a): args[1] goes to values[2] and args[2] to
    // values[1].
    Arguments(const char* function, const char* const (&names)[Count], PyObject* const* args,
              Py_ssize_t nargs, PyObject* kwnames) {
        // Checked first, as the loop below would otherwise write past the end of values[].
        if (nargs > static_cast<Py_ssize_t>(Count)) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu arguments (%zd given)", function, Count,
                         nargs);
            throw py::error_already_set();
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            values[i] = args[i];
        }
        const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            const char* keyword = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
            if (keyword == nullptr) {
                throw py::error_already_set();
            }
            std::size_t i = 0;
            while (i < Count && std::strcmp(names[i], keyword) != 0) {
                ++i;
            }
            // Two mistakes share this branch: i == Count is a name that matches none, and a filled
            // slot is an argument given twice, as in read(5, n=6). The first test guards the
            // second, since values[Count] does not exist.
            if (i == Count || values[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got %s argument '%s'", function,
                             i == Count ? "an unexpected keyword" : "multiple values for", keyword);
                throw py::error_already_set();
            }
            values[i] = args[nargs + k];
        }
        for (std::size_t i = 0; i < Count; ++i) {
            if (values[i] == nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() missing argument '%s'", function, names[i]);
                throw py::error_already_set();
            }
        }
    }
};

Controller& controller_of(PyObject* self) {
    return py::handle(self).cast<Controller&>();
}

// Runs a fast method's body, turning C++ exceptions into a Python error.
template <class Body> PyObject* fast_method(Body&& body) {
    // The interpreter calls these methods directly, so a C++ exception must not leave them; null
    // with a Python error set reports it. The order of the handlers matters: the two pybind11
    // classes derive from std::exception and would lose their Python type, such as ValueError, in
    // the last one.
    try {
        return body();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (py::builtin_exception& error) {
        error.set_error();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

// read(n, a, f) and write(n, a, f, d): the calls of a readout loop, made
// without pybind11's dispatch.
PyObject* read_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fast_method([&]() -> PyObject* {
        static const char* const kNames[] = {"n", "a", "f"};
        // Parsing and conversion are finished before the library is called, so a wrong argument
        // sends nothing to the controller.
        const Arguments<3> given("read", kNames, args, nargs, kwnames);
        const int n = int_argument(given.values[0], "n");
        const int a = int_argument(given.values[1], "a");
        const int f = int_argument(given.values[2], "f");
        if (crlink::is_write_function(f)) {
            value_error("F" + std::to_string(f) +
                        " is a write function (F16 to F23): use write(n, a, f, d)");
        }
        long d = 0;
        int q = 0;
        int x = 0;
        const short result = controller_of(self).locked(
            [&](usb_dev_handle* udev) { return CAMAC_read(udev, n, a, f, &d, &q, &x); });
        if (result < 0) {
            raise_failed("CAMAC_read", result);
        }
        return sequence_of(read_type, {PyLong_FromLong(d), PyLong_FromLong(q), PyLong_FromLong(x),
                                       PyLong_FromLong(result)});
    });
}

PyObject* write_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fast_method([&]() -> PyObject* {
        static const char* const kNames[] = {"n", "a", "f", "d"};
        const Arguments<4> given("write", kNames, args, nargs, kwnames);
        const int n = int_argument(given.values[0], "n");
        const int a = int_argument(given.values[1], "a");
        const int f = int_argument(given.values[2], "f");
        const long d = long_argument(given.values[3], "d");
        if (!crlink::is_write_function(f)) {
            value_error("F" + std::to_string(f) +
                        " is no write function (F16 to F23): use read(n, a, f)");
        }
        int q = 0;
        int x = 0;
        // Unlike in read_method(), a negative result is returned and not raised, so the zeros that
        // q and x start with matter: if the call stores nothing, they are what the caller sees.
        const int result = controller_of(self).locked(
            [&](usb_dev_handle* udev) { return CAMAC_write(udev, n, a, f, d, &q, &x); });
        return sequence_of(write_type,
                           {PyLong_FromLong(q), PyLong_FromLong(x), PyLong_FromLong(result)});
    });
}

// The flags and the signature of read_method() belong together: they make the interpreter pass an
// argument array, a count and the keyword names. The casts through void (*)() keep the compiler
// from noticing a mismatch, so change both or neither.
PyMethodDef read_definition = {
    "read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_method)),
    METH_FASTCALL | METH_KEYWORDS,
    "read(n, a, f) -> ReadResult(d, q, x)\n\n"
    "CAMAC command N,A,F through CAMAC_read: the read group F0 to F7 and the\n"
    "commands without data.  X=0 or Q=0 is an answer, not an error; a negative\n"
    "result raises crlink.Error.  F16 to F23 raise ValueError (use write)."};
PyMethodDef write_definition = {
    "write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_method)),
    METH_FASTCALL | METH_KEYWORDS,
    "write(n, a, f, d) -> WriteResult(q, x)\n\n"
    "CAMAC command N,A,F (F16 to F23) with the data word D through CAMAC_write.\n"
    "Its result is not examined (the tools do not examine it either): a failed\n"
    "call gives q=0, x=0 and a negative .result.  Other F raise ValueError."};

// The descriptor keeps a pointer to `definition` and copies nothing, so the PyMethodDef must live
// as long as the type; the two used here have static storage.
void add_fast_method(py::class_<Controller>& type, PyMethodDef& definition) {
    PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
    if (method == nullptr) {
        throw py::error_already_set();
    }
    type.attr(definition.ml_name) = py::reinterpret_steal<py::object>(method);
}

// execute(): the commands as an (n, 4) array of int64 rows N, A, F, D.
struct Batch {
    std::vector<long> rows; // 4 per command
    std::size_t count = 0;
};

// N, A and F (columns 0 to 2) are narrowed to int by execute(), so they are checked here; D in
// column 3 stays a long. The column also picks the letter for the message, F for column 2.
void check_int_column(const Batch& batch, std::size_t i, std::size_t column) {
    const long value = batch.rows[i * 4 + column];
    if (column < 3 && (value < INT_MIN || value > INT_MAX)) {
        throw py::value_error("command " + std::to_string(i) + ": " + "NAF"[column] + " " +
                              std::to_string(value) + " does not fit the library's int");
    }
}

[[noreturn]] void bad_rows() {
    value_error("commands must be rows N,A,F or N,A,F,D: an (n, 3) or (n, 4) integer array, "
                "or a sequence of 3- and 4-item sequences of integers");
}

// A numpy array: (n, 3) or (n, 4), of integers.
Batch batch_of_array(const py::array& array) {
    Batch batch;
    // An empty array passes whatever its type: numpy.array([]) is one-dimensional and of floats,
    // and would fail the checks below although it just means no commands.
    if (array.size() == 0 && array.ndim() <= 2) {
        return batch;
    }
    if (array.ndim() != 2 || (array.shape(1) != 3 && array.shape(1) != 4)) {
        bad_rows();
    }
    const char kind = array.dtype().kind();
    // The conversion below casts by force, so floats would silently lose their fraction if they
    // got that far.
    if (kind != 'i' && kind != 'u') {
        throw py::type_error("commands must be integers, not numpy dtype " +
                             py::str(array.dtype()).cast<std::string>());
    }
    // The forced cast would wrap an unsigned number above LONG_MAX to a negative one, so the
    // largest element is compared first. The array is not empty here, which max() needs.
    if (kind == 'u' && array.itemsize() >= 8 &&
        py::int_(array.attr("max")()).cast<unsigned long long>() > LONG_MAX) {
        throw py::value_error("a command's number does not fit the library's long");
    }
    const auto rows = py::array_t<long, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!rows) {
        throw py::error_already_set();
    }
    const auto columns = static_cast<std::size_t>(rows.shape(1));
    batch.count = static_cast<std::size_t>(rows.shape(0));
    batch.rows.resize(batch.count * 4, 0);
    const long* in = rows.data();
    for (std::size_t i = 0; i < batch.count; ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            // Input rows are 3 or 4 numbers wide, stored rows 4: with three columns, A of command
            // 2 moves from in[7] to rows[9], and rows[11], its D, keeps the 0 from resize().
            batch.rows[i * 4 + j] = in[i * columns + j];
            check_int_column(batch, i, j);
        }
    }
    return batch;
}

// Any other sequence: each row a sequence of 3 or 4 integers.
Batch batch_of_rows(py::handle commands) {
    // str and bytes are sequences too, so they are excluded explicitly.
    if (!PySequence_Check(commands.ptr()) || PyUnicode_Check(commands.ptr()) ||
        PyBytes_Check(commands.ptr())) {
        bad_rows();
    }
    const auto rows = py::reinterpret_borrow<py::sequence>(commands);
    Batch batch;
    batch.count = rows.size();
    batch.rows.resize(batch.count * 4, 0);
    for (std::size_t i = 0; i < batch.count; ++i) {
        const py::object row = rows[i];
        if (!PySequence_Check(row.ptr()) || PyUnicode_Check(row.ptr())) {
            bad_rows();
        }
        const auto items = py::reinterpret_borrow<py::sequence>(row);
        const std::size_t size = items.size();
        if (size != 3 && size != 4) {
            bad_rows();
        }
        for (std::size_t j = 0; j < size; ++j) {
            batch.rows[i * 4 + j] = long_argument(py::object(items[j]).ptr(), "a command's number");
            check_int_column(batch, i, j);
        }
    }
    return batch;
}

// Arrays are checked for type and shape as a whole, anything else item by item. Both ways give the
// same layout, four numbers per command.
Batch batch_of(py::handle commands) {
    if (py::isinstance<py::array>(commands)) {
        return batch_of_array(py::reinterpret_borrow<py::array>(commands));
    }
    return batch_of_rows(commands);
}

// Runs the whole table within one locked() call and returns four arrays indexed like the input. A
// failed command neither raises nor stops the batch: its row gets 0 for d, q and x and the
// negative return value in result.
py::object execute(Controller& controller, py::handle commands) {
    // All rows are converted before the first command is sent, so a bad row at the end raises with
    // nothing executed.
    const Batch batch = batch_of(commands);
    const auto count = static_cast<py::ssize_t>(batch.count);
    py::array_t<std::int64_t> d(count);
    py::array_t<std::int32_t> q(count);
    py::array_t<std::int32_t> x(count);
    py::array_t<std::int32_t> result(count);
    // Raw pointers are taken beforehand, since the loop runs without the GIL and must not touch
    // Python objects.
    std::int64_t* d_out = d.mutable_data();
    std::int32_t* q_out = q.mutable_data();
    std::int32_t* x_out = x.mutable_data();
    std::int32_t* result_out = result.mutable_data();
    controller.locked([&](usb_dev_handle* udev) {
        for (std::size_t i = 0; i < batch.count; ++i) {
            const long* row = &batch.rows[i * 4];
            const int n = static_cast<int>(row[0]);
            const int a = static_cast<int>(row[1]);
            const int f = static_cast<int>(row[2]);
            long data = 0;
            int q_in = 0;
            int x_in = 0;
            const int returned = crlink::is_write_function(f)
                                     ? CAMAC_write(udev, n, a, f, row[3], &q_in, &x_in)
                                     : CAMAC_read(udev, n, a, f, &data, &q_in, &x_in);
            // q and x count only for a call that succeeded, and d only if the function is also one
            // of the read group, so a value left behind by another function does not look like
            // data.
            const bool stored = returned >= 0;
            d_out[i] = stored && crlink::is_read_function(f) ? data : 0;
            q_out[i] = stored ? q_in : 0;
            x_out[i] = stored ? x_in : 0;
            result_out[i] = returned;
        }
        return 0;
    });
    // release() gives up each array's reference and sequence_of() takes it over; the outer steal
    // does the same for the finished struct sequence.
    return py::reinterpret_steal<py::object>(
        sequence_of(batch_type, {d.release().ptr(), q.release().ptr(), x.release().ptr(),
                                 result.release().ptr()}));
}

// One stack word: an int, or an (N, A, F) command encoded as N*512 + A*32 + F.
long stack_word(py::handle item, std::size_t index) {
    // An integer is passed on as it stands, since it may be an encoded command or the data word of
    // a write function.
    if (PyLong_Check(item.ptr()) || PyIndex_Check(item.ptr())) {
        return long_argument(item.ptr(), "a stack word");
    }
    const auto naf = py::cast<std::vector<long>>(item);
    if (naf.size() != 3 || naf[0] < 0 || naf[0] > 31 || naf[1] < 0 || naf[1] > 15 || naf[2] < 0 ||
        naf[2] > 31) {
        value_error("stack word " + std::to_string(index) +
                    ": a command is (N, A, F) with N 0 to 31, A 0 to 15, F 0 to 31");
    }
    // N takes bits 9 to 13, A bits 5 to 8 and F bits 0 to 4; the ranges checked above keep them
    // from overlapping. (5, 2, 16) gives 2560 + 64 + 16 = 2640.
    return naf[0] * 512 + naf[1] * 32 + naf[2];
}

int load_stack(Controller& controller, const py::iterable& commands, int address) {
    // Entry 0 is held for the count word, which is known only after the iterable has run out. This
    // makes stack.size() - 1 both the zero-based index of the next item and, at the end, the
    // number of words.
    std::vector<long> stack{0};
    for (py::handle item : commands) {
        stack.push_back(stack_word(item, stack.size() - 1));
    }
    const std::size_t words = stack.size() - 1;
    if (words > static_cast<std::size_t>(crlink::trace::kMaxStackWords)) {
        value_error("a readout stack holds at most " +
                    std::to_string(crlink::trace::kMaxStackWords) +
                    " words after its count word; this one has " + std::to_string(words));
    }
    stack[0] = static_cast<long>(words);
    return controller.locked(
        [&](usb_dev_handle* udev) { return crlink_stack_write(udev, address, stack.data()); });
}

// A size of 2147483648 bytes or more would change its value in the cast to int, so it raises
// ValueError.
int length_argument(std::size_t bytes, const char* what) {
    if (bytes > static_cast<std::size_t>(INT_MAX)) {
        value_error(std::string(what) + " of " + std::to_string(bytes) +
                    " bytes is longer than the library's int length");
    }
    return static_cast<int>(bytes);
}

int bulk_read_into(Controller& controller, py::handle buffer, int timeout) {
    // Must stay in scope past the locked() call, as target.data() is valid only while this view is
    // held.
    const WritableBuffer target(buffer.ptr(), "buffer");
    const int length = length_argument(target.size(), "buffer");
    const int result = controller.locked([&](usb_dev_handle* udev) {
        return crlink_bulk_read(udev, target.data(), length, timeout);
    });
    if (result < 0) {
        raise_failed("crlink_bulk_read", result);
    }
    return result;
}

// Reads straight into the storage of a new bytes object, which saves a copy when the full length
// arrives. For length 8192 and a result of 512 a second object of 512 bytes is made; for a result
// of 8192 the first one is returned.
py::bytes bulk_read(Controller& controller, int length, int timeout) {
    if (length < 0) {
        value_error("length must be 0 or more, not " + std::to_string(length));
    }
    // A null source leaves the contents uninitialised, so bytes beyond the result must not reach
    // the caller.
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, length);
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    // Owns the object from here on, so it is freed when raise_failed() throws.
    auto owner = py::reinterpret_steal<py::bytes>(bytes);
    char* data = PyBytes_AS_STRING(bytes);
    const int result = controller.locked(
        [&](usb_dev_handle* udev) { return crlink_bulk_read(udev, data, length, timeout); });
    if (result < 0) {
        raise_failed("crlink_bulk_read", result);
    }
    if (result == length) {
        return owner;
    }
    return py::bytes(data, static_cast<std::size_t>(std::min(result, length)));
}

constexpr const char* kFifoAmbiguity =
    "the read failed or the FIFO holds no data; the library does not tell the two apart";

int fifo_read_into(Controller& controller, py::handle buffer, int length, int timeout) {
    const WritableBuffer target(buffer.ptr(), "buffer");
    if (length < 0) {
        value_error("length must be 0 or more, not " + std::to_string(length));
    }
    // 1024 words need 4096 bytes. The cast to std::size_t follows the check for a negative length,
    // which would become a huge number.
    const std::size_t needed = static_cast<std::size_t>(length) * sizeof(std::int32_t);
    if (target.size() < needed) {
        value_error("the buffer holds " + std::to_string(target.size()) + " bytes, fewer than " +
                    std::to_string(length) + " 32-bit words (" + std::to_string(needed) +
                    " bytes): the unit of the library's length is not known, so the buffer "
                    "must hold length words");
    }
    // A memoryview slice or a numpy view may start at any byte, while the int pointer passed below
    // must be aligned; the size check does not notice that.
    if (reinterpret_cast<std::uintptr_t>(target.data()) % alignof(int) != 0) {
        value_error("the buffer does not start at a 4-byte boundary, which the library's int* "
                    "needs");
    }
    const int result = controller.locked([&](usb_dev_handle* udev) {
        return crlink_usbfifo_read(udev, static_cast<int*>(target.data()), length, timeout);
    });
    if (result < 0) {
        raise_failed("crlink_usbfifo_read", result, kFifoAmbiguity);
    }
    return result;
}

// The value of a register, read by `read` (CAMAC_register_read or
// VME_register_read, named `function` in the error of a failed read).
template <class Address>
long register_value(Controller& controller, const char* function,
                    int (*read)(usb_dev_handle*, Address, long*), Address address) {
    // The function pointer and the address both take part in deducing Address, so they must agree
    // exactly: int for CAMAC_register_read(), long for VME_register_read(). The return value is
    // just the status.
    long value = 0;
    const int result =
        controller.locked([&](usb_dev_handle* udev) { return read(udev, address, &value); });
    if (result < 0) {
        raise_failed(function, result);
    }
    return value;
}

long camac_register(Controller& controller, int address) {
    return register_value(controller, "CAMAC_register_read", &CAMAC_register_read, address);
}

long vme_register(Controller& controller, long address) {
    return register_value(controller, "VME_register_read", &VME_register_read, address);
}

// Discovery into a cleared table, as every tool makes it; with the lock held.
struct DeviceTable {
    // Filled by the constructor, so the object must be created after the LibraryCall and in the
    // same block. The entries are gone at the end of that block; whatever is needed later has to
    // be copied.
    crlink_device_type entries[kDeviceTableEntries];
    DeviceTable() { discover_controllers(entries); }
};

py::list controllers() {
    // Plain C++ copies gathered while the lock is held; the Python objects are made after the
    // block.
    std::vector<std::pair<int, std::string>> found;
    {
        const LibraryCall lock;
        const DeviceTable table;
        for (int i = 0; i < kDeviceTableEntries; ++i) {
            // Empty entries are skipped but keep their number: with entries 0 and 2 filled, the
            // list has the indexes 0 and 2.
            if (table.entries[i].usbdev != nullptr) {
                found.emplace_back(i, std::string(entry_serial(table.entries[i])));
            }
        }
    }
    py::list list;
    for (const auto& [index, serial] : found) {
        // A serial need not be valid UTF-8; "replace" substitutes bad bytes where a strict decode
        // would raise and lose the whole list.
        list.append(py::make_tuple(index, py::bytes(serial).attr("decode")("utf-8", "replace")));
    }
    return list;
}

std::unique_ptr<Controller> open_controller(std::optional<std::string> serial,
                                            std::optional<long> device) {
    // The arguments are checked first, then discovery, choice and open run under one lock, and
    // only plain values leave that block. The errors are raised after it, in the order in which
    // the steps can fail.
    if (serial && device) {
        value_error("give serial or device, not both");
    }
    // The serial is handed on as a C string, which ends at the first NUL: 12, NUL, 34 would be
    // looked up as 12.
    if (serial && serial->find('\0') != std::string::npos) {
        value_error("a serial holds no NUL character");
    }
    // A named string, since `choice` keeps only the pointer from c_str(); a temporary would be
    // gone before chosen_entry() reads it.
    const std::string device_text = device ? std::to_string(*device) : "";
    const ControllerChoice choice{serial ? serial->c_str() : nullptr,
                                  device ? device_text.c_str() : nullptr};
    std::string why;
    std::optional<int> entry;
    int attached = 0;
    bool filled = false;
    std::string entry_name;
    usb_dev_handle* udev = nullptr;
    {
        const LibraryCall lock;
        const DeviceTable table;
        for (const auto& e : table.entries) {
            attached += e.usbdev != nullptr ? 1 : 0;
        }
        entry = chosen_entry(table.entries, choice, why, "device=N");
        // An entry can be chosen and still be empty, so the two cases are kept apart. `entry` must
        // be tested first, as *entry needs a value.
        filled = entry && table.entries[*entry].usbdev != nullptr;
        if (filled) {
            // Copied because the table ends with this block, while the name is needed for the
            // error text and the Controller.
            entry_name = entry_serial(table.entries[*entry]);
            udev = crlink_device_open(table.entries[*entry].usbdev);
        }
    }
    if (!entry) {
        raise_error(ErrorKind::NotFound, why, "crlink_devices_find", attached);
    }
    if (!filled) {
        // No choice, and entry 0 is empty: the tools open nothing either.
        raise_error(ErrorKind::NotFound, "No controller attached", "crlink_devices_find", attached);
    }
    if (udev == nullptr) {
        raise_error(ErrorKind::OpenError,
                    "crlink_device_open gave no handle for entry " + std::to_string(*entry) +
                        " (serial " + entry_name + ")",
                    "crlink_device_open", 0);
    }
    return std::make_unique<Controller>(udev, *entry, entry_name);
}

} // namespace

// ValueError, as Python's own file objects raise for an operation after close().
void raise_closed() {
    throw py::value_error("crlink: the controller is closed");
}

Controller::~Controller() {
    // A controller dropped without close() is closed quietly, as a file is;
    // not from inside a progress callback, where the lock is this thread's.
    if (!closed() && !LibraryCall::held_here() && Py_IsInitialized()) {
        // Nothing may escape from a destructor: a Python error out of close() is reported as
        // unraisable, any other exception is dropped.
        try {
            close();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("closing a crlink.Controller");
        } catch (...) {
        }
    }
}

// May be called again: the second call finds a null handle and leaves result at 0.
void Controller::close() {
    int result = 0;
    {
        const LibraryCall lock;
        // The handle is taken out under the lock and before the close, so even a failed close
        // leaves the controller closed, and the handle is not closed twice.
        usb_dev_handle* udev = udev_.exchange(nullptr, std::memory_order_relaxed);
        if (udev != nullptr) {
            result = crlink_device_close(udev);
        }
    }
    if (result < 0) {
        raise_failed("crlink_device_close", result);
    }
}

void add_controller(py::module_& module) {
    // The result types come first, since the methods registered below build their answers with
    // them.
    read_type = make_type(module, read_desc, "ReadResult");
    write_type = make_type(module, write_desc, "WriteResult");
    batch_type = make_type(module, batch_desc, "BatchResult");

    py::class_<Controller> type(module, "Controller",
                                "One open controller; made by crlink.open().  A context manager "
                                "that closes it.");
    type.def_property_readonly("index", &Controller::index,
                               "its entry in the device table of the discovery that opened it")
        .def_property_readonly("serial", &Controller::serial, "its serial")
        .def_property_readonly("closed", &Controller::closed)
        .def("close", &Controller::close, "Closes the handle; later calls raise ValueError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](Controller& self, py::handle, py::handle, py::handle) {
                 // close() raises if the library reports a failure; otherwise false lets an
                 // exception from the with block carry on.
                 self.close();
                 return false;
             })
        .def("__repr__",
             [](const Controller& self) {
                 return "<crlink.Controller " + std::to_string(self.index()) + " " + self.serial() +
                        (self.closed() ? " closed>" : ">");
             })
        .def(
            "z",
            [](Controller& self) {
                return self.locked([](usb_dev_handle* u) { return CAMAC_Z(u); });
            },
            "Dataway initialise (CAMAC_Z); returns its result, not examined.")
        .def(
            "c",
            [](Controller& self) {
                return self.locked([](usb_dev_handle* u) { return CAMAC_C(u); });
            },
            "Dataway clear (CAMAC_C); returns its result, not examined.")
        .def(
            "inhibit",
            [](Controller& self, bool on) {
                return self.locked([on](usb_dev_handle* u) { return CAMAC_I(u, on ? 1 : 0); });
            },
            py::arg("on"), "Sets (True) or removes (False) the dataway inhibit (CAMAC_I).")
        .def("execute", &execute, py::arg("commands"),
             "Runs the commands, rows N,A,F or N,A,F,D, in one call without the GIL.")
        .def("load_stack", &load_stack, py::arg("commands"), py::arg("address") = 2,
             "Loads a readout stack (crlink_stack_write); the count word is added.")
        .def(
            "write_register",
            [](Controller& self, int address, long value) {
                return self.locked(
                    [&](usb_dev_handle* u) { return crlink_register_write(u, address, value); });
            },
            py::arg("address"), py::arg("value"),
            "crlink_register_write; returns its result, not examined.")
        .def("camac_register", &camac_register, py::arg("address"),
             "Reads a KORVEN register (CAMAC_register_read).")
        .def("vme_register", &vme_register, py::arg("address"),
             "Reads a TASLIN register (VME_register_read).")
        .def("bulk_read_into", &bulk_read_into, py::arg("buffer"),
             py::arg("timeout") = kDefaultTimeout,
             "crlink_bulk_read into the buffer, its size in bytes as the length; returns the "
             "bytes delivered, 0 when there is no data.")
        .def("bulk_read", &bulk_read, py::arg("length"), py::arg("timeout") = kDefaultTimeout,
             "crlink_bulk_read of at most length bytes, returned as bytes (empty: no data).")
        .def("fifo_read_into", &fifo_read_into, py::arg("buffer"), py::arg("length"),
             py::arg("timeout") = kDefaultTimeout,
             "crlink_usbfifo_read into a buffer of at least length 32-bit words.");
    // Added by hand, as def() would route them through pybind11's argument dispatch.
    add_fast_method(type, read_definition);
    add_fast_method(type, write_definition);

    module.def("controllers", &controllers,
               "Discovery: a list of (index, serial), one per controller attached.");
    // Both default to None, which open_controller() takes as no choice.
    module.def("_open", &open_controller, py::arg("serial") = py::none(),
               py::arg("device") = py::none());
}

} // namespace crlink::python

// SPDX-License-Identifier: MIT
#include "batch.h"

#include "arguments.h"
#include "errors.h"
#include "results.h"

#include <camac_functions.h>

#include <pybind11/numpy.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace py = pybind11;

namespace crlink::python {

namespace {

[[noreturn]] void bad_rows() {
    throw py::value_error("commands must be rows N,A,F or N,A,F,D: an (n, 3) or (n, 4) integer "
                          "array, or an iterable of 3- and 4-item sequences of integers");
}

// What is wrong with a row: found without the GIL, raised with it.
struct RowFault {
    enum class Kind { None, OutOfRange, PastLong, NoData };
    Kind kind = Kind::None;
    std::size_t row = 0;
    std::size_t column = 0;
    long value = 0;
};

constexpr Bound kBounds[3] = {kStation, kSubaddress, kFunction};

// Makes `command` from a row's 3 or 4 numbers; the fault and its column if
// the library cannot be given them.
RowFault::Kind make_command(const long* numbers, std::size_t columns, Command& command,
                            std::size_t& column) noexcept {
    for (column = 0; column < 3; ++column) {
        if (!within(kBounds[column], numbers[column])) {
            return RowFault::Kind::OutOfRange;
        }
    }
    column = 2;
    if (columns < 4 && crlink::is_write_function(static_cast<int>(numbers[2]))) {
        return RowFault::Kind::NoData;
    }
    command.d = columns == 4 ? numbers[3] : 0;
    command.n = static_cast<std::uint8_t>(numbers[0]);
    command.a = static_cast<std::uint8_t>(numbers[1]);
    command.f = static_cast<std::uint8_t>(numbers[2]);
    return RowFault::Kind::None;
}

RowFault fault_of(const long* numbers, std::size_t columns, Command& command,
                  std::size_t row) noexcept {
    RowFault fault;
    fault.kind = make_command(numbers, columns, command, fault.column);
    fault.row = row;
    fault.value = numbers[fault.column];
    return fault;
}

[[noreturn]] void raise_fault(const RowFault& fault) {
    const std::string where = "command " + std::to_string(fault.row) + ": ";
    switch (fault.kind) {
    case RowFault::Kind::OutOfRange:
        throw py::value_error(where + out_of_range(kBounds[fault.column], fault.value));
    case RowFault::Kind::PastLong:
        throw py::value_error(where + "NAFD"[fault.column] + " does not fit the library's long");
    case RowFault::Kind::NoData:
        throw py::value_error(where + "F" + std::to_string(fault.value) +
                              " is a write function (F16 to F23): its row needs D (N,A,F,D)");
    case RowFault::Kind::None:
        break;
    }
    throw std::logic_error("crlink: no fault to raise");
}

// Commands converted between two looks at Ctrl-C.
constexpr std::size_t kPiece = std::size_t{1} << 16;

void check_signals() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// An integer array's rows as they lie in memory.
struct ArrayRows {
    const char* data;
    py::ssize_t row_stride;
    py::ssize_t column_stride;
    std::size_t rows;
    std::size_t columns;
};

template <class T> RowFault convert(const ArrayRows& in, Command* out) noexcept {
    for (std::size_t i = 0; i < in.rows; ++i) {
        const char* row = in.data + static_cast<py::ssize_t>(i) * in.row_stride;
        long numbers[4] = {};
        for (std::size_t j = 0; j < in.columns; ++j) {
            T value;
            std::memcpy(&value, row + static_cast<py::ssize_t>(j) * in.column_stride, sizeof value);
            if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long)) {
                if (value > static_cast<T>(LONG_MAX)) {
                    return {RowFault::Kind::PastLong, i, j, 0};
                }
            }
            // An int8 array's items are numbers, not characters.
            numbers[j] =
                static_cast<long>(value); // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
        }
        const RowFault fault = fault_of(numbers, in.columns, out[i], i);
        if (fault.kind != RowFault::Kind::None) {
            return fault;
        }
    }
    return {};
}

// The conversion of each integer dtype, by numpy's kind and item size.
struct Converter {
    char kind;
    py::ssize_t itemsize;
    RowFault (*convert)(const ArrayRows&, Command*) noexcept;
};
constexpr Converter kConverters[] = {
    {'i', 1, &convert<std::int8_t>},   {'i', 2, &convert<std::int16_t>},
    {'i', 4, &convert<std::int32_t>},  {'i', 8, &convert<std::int64_t>},
    {'u', 1, &convert<std::uint8_t>},  {'u', 2, &convert<std::uint16_t>},
    {'u', 4, &convert<std::uint32_t>}, {'u', 8, &convert<std::uint64_t>},
};

const Converter& converter_for(const py::array& array) {
    const char kind = array.dtype().kind();
    for (const Converter& converter : kConverters) {
        if (converter.kind == kind && converter.itemsize == array.itemsize()) {
            return converter;
        }
    }
    throw py::type_error("commands must be integers, not numpy dtype " +
                         py::str(array.dtype()).cast<std::string>());
}

// A numpy array: (n, 3) or (n, 4), of integers, converted a piece at a time.
Commands commands_of_array(py::array array) {
    if (array.size() == 0 && array.ndim() <= 2) {
        return {};
    }
    if (array.ndim() != 2 || (array.shape(1) != 3 && array.shape(1) != 4)) {
        bad_rows();
    }
    const Converter& converter = converter_for(array);
    if (!array.dtype().attr("isnative").cast<bool>()) {
        array = array.attr("astype")(array.dtype().attr("newbyteorder")("="));
    }
    const auto rows = static_cast<std::size_t>(array.shape(0));
    Commands commands;
    commands.reserve(rows);
    for (std::size_t start = 0; start < rows; start += kPiece) {
        const ArrayRows piece{static_cast<const char*>(array.data()) +
                                  static_cast<py::ssize_t>(start) * array.strides(0),
                              array.strides(0), array.strides(1), std::min(kPiece, rows - start),
                              static_cast<std::size_t>(array.shape(1))};
        RowFault fault = without_gil(
            [&]() noexcept { return converter.convert(piece, commands.data() + start); });
        if (fault.kind != RowFault::Kind::None) {
            fault.row += start;
            raise_fault(fault);
        }
        check_signals();
    }
    commands.set_size(rows);
    return commands;
}

Command command_of_row(PyObject* row, std::size_t index) {
    if (PyUnicode_Check(row) || PyBytes_Check(row)) {
        bad_rows();
    }
    PyObject* items = PySequence_Fast(row, "");
    if (items == nullptr) {
        PyErr_Clear();
        bad_rows();
    }
    const auto owner = py::reinterpret_steal<py::object>(items);
    const auto size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items));
    if (size != 3 && size != 4) {
        bad_rows();
    }
    long numbers[4] = {};
    for (std::size_t j = 0; j < size; ++j) {
        numbers[j] = long_argument(PySequence_Fast_GET_ITEM(items, j), "a command's number");
    }
    Command command;
    const RowFault fault = fault_of(numbers, size, command, index);
    if (fault.kind != RowFault::Kind::None) {
        raise_fault(fault);
    }
    return command;
}

// Any other iterable (a list, a generator...): each row 3 or 4 integers.
Commands commands_of_rows(py::handle rows) {
    if (PyUnicode_Check(rows.ptr()) || PyBytes_Check(rows.ptr()) || PyByteArray_Check(rows.ptr())) {
        bad_rows();
    }
    PyObject* iterator = PyObject_GetIter(rows.ptr());
    if (iterator == nullptr) {
        PyErr_Clear();
        bad_rows();
    }
    const auto owner = py::reinterpret_steal<py::object>(iterator);
    const Py_ssize_t hint = PyObject_LengthHint(rows.ptr(), 0);
    if (hint < 0) {
        throw py::error_already_set();
    }
    Commands commands;
    commands.reserve(static_cast<std::size_t>(hint));
    while (PyObject* row = PyIter_Next(iterator)) {
        const auto row_owner = py::reinterpret_steal<py::object>(row);
        commands.push_back(command_of_row(row, commands.size()));
        if (commands.size() % kPiece == 0) {
            check_signals();
        }
    }
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    return commands;
}

// Ctrl-C during a batch.  Python's own handler only notes a signal, which
// its main thread acts on once it runs Python again; while a batch in the
// main thread runs without the GIL, this handler notes it too, for the
// batch to see between two commands, and then calls Python's.
std::atomic<bool> sigint_seen{false};
struct sigaction python_sigint {};

void on_sigint(int signal, siginfo_t* info, void* context) {
    sigint_seen.store(true, std::memory_order_relaxed);
    if ((python_sigint.sa_flags & SA_SIGINFO) != 0) {
        python_sigint.sa_sigaction(signal, info, context);
    } else {
        python_sigint.sa_handler(signal);
    }
}

// Installs on_sigint for its lifetime: in the main thread (Python runs its
// signal handlers there alone: a batch in another thread runs to its end),
// and only over a handler of Python's, not over SIG_DFL or SIG_IGN.
class SigintWatch {
  public:
    explicit SigintWatch(bool main_thread) {
        if (!main_thread || sigaction(SIGINT, nullptr, &python_sigint) != 0 ||
            ((python_sigint.sa_flags & SA_SIGINFO) == 0 &&
             (python_sigint.sa_handler == SIG_DFL || python_sigint.sa_handler == SIG_IGN))) {
            return;
        }
        struct sigaction watching = python_sigint;
        watching.sa_flags |= SA_SIGINFO;
        watching.sa_sigaction = on_sigint;
        sigint_seen.store(false, std::memory_order_relaxed);
        active_ = sigaction(SIGINT, &watching, nullptr) == 0;
    }
    ~SigintWatch() {
        if (active_) {
            sigaction(SIGINT, &python_sigint, nullptr);
        }
    }
    SigintWatch(const SigintWatch&) = delete;
    SigintWatch& operator=(const SigintWatch&) = delete;
    SigintWatch(SigintWatch&&) = delete;
    SigintWatch& operator=(SigintWatch&&) = delete;

    const std::atomic<bool>* flag() const { return active_ ? &sigint_seen : nullptr; }

  private:
    bool active_ = false;
};

struct Answers {
    std::int64_t* d;
    std::int32_t* q;
    std::int32_t* x;
    std::int32_t* result;
};

enum class Stop { Done, Failed, Interrupted };

// Runs the commands from `next` on: until the end, a command that fails
// (`next` is its row) or a Ctrl-C seen (`next` the first row not run).
// With the controller's lock held and without the GIL.  The library lock
// is held from command to command while no other thread asks for it, and
// passed on between two commands when one does: other controllers' calls
// then wait for one command of the batch at most.
Stop run_commands(usb_dev_handle* udev, const Commands& commands, const Answers& out,
                  const std::atomic<bool>* interrupt, std::size_t& next) noexcept {
    const LibraryLock library;
    for (; next < commands.size(); ++next) {
        if (interrupt != nullptr && interrupt->load(std::memory_order_relaxed)) {
            return Stop::Interrupted;
        }
        if (library_lock_wanted()) {
            release_library_lock();
            acquire_library_lock(); // behind the threads that asked before
        }
        const Command& command = commands[next];
        long data = 0;
        int q = 0;
        int x = 0;
        const int returned =
            crlink::is_write_function(command.f)
                ? CAMAC_write(udev, command.n, command.a, command.f, command.d, &q, &x)
                : CAMAC_read(udev, command.n, command.a, command.f, &data, &q, &x);
        out.result[next] = returned;
        if (returned < 0) {
            return Stop::Failed;
        }
        out.d[next] = crlink::is_read_function(command.f) ? data : 0;
        out.q[next] = q;
        out.x[next] = x;
    }
    if (interrupt != nullptr && interrupt->load(std::memory_order_relaxed)) {
        return Stop::Interrupted; // during the last command: still raised
    }
    return Stop::Done;
}

py::object first(const py::object& column, std::size_t count) {
    return column[py::slice(0, static_cast<py::ssize_t>(count), 1)];
}

} // namespace

void Commands::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    void* grown = capacity <= SIZE_MAX / sizeof(Command)
                      ? std::realloc(data_, capacity * sizeof(Command))
                      : nullptr;
    if (grown == nullptr) {
        PyErr_Format(PyExc_MemoryError, "crlink: no memory for a batch of %zu commands", capacity);
        throw py::error_already_set();
    }
    data_ = static_cast<Command*>(grown);
    capacity_ = capacity;
}

void Commands::push_back(const Command& command) {
    if (size_ == capacity_) {
        reserve(capacity_ < 1024 ? 1024 : capacity_ * 2);
    }
    data_[size_++] = command;
}

void Commands::free_without_gil() {
    without_gil([this]() noexcept {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    });
}

Commands commands_of(py::handle commands) {
    if (py::isinstance<py::array>(commands)) {
        return commands_of_array(py::reinterpret_borrow<py::array>(commands));
    }
    return commands_of_rows(commands);
}

py::object execute(Controller& controller, py::handle commands) {
    controller.check_usable();
    // From the start: a Ctrl-C while an array's commands are converted
    // without the GIL stops the batch before its first command.
    const SigintWatch watch(_PyOS_IsMainThread() != 0);
    Commands batch;
    try {
        batch = commands_of(commands);
    } catch (const py::error_already_set& error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) {
            throw;
        }
        raise_interrupted({batch_result(py::array_t<std::int64_t>(0), py::array_t<std::int32_t>(0),
                                        py::array_t<std::int32_t>(0), py::array_t<std::int32_t>(0)),
                           0},
                          error);
    }
    const auto count = static_cast<py::ssize_t>(batch.size());
    py::array_t<std::int64_t> d(count);
    py::array_t<std::int32_t> q(count);
    py::array_t<std::int32_t> x(count);
    py::array_t<std::int32_t> result(count);
    const Answers out{d.mutable_data(), q.mutable_data(), x.mutable_data(), result.mutable_data()};

    std::size_t next = 0;
    Stop stop = Stop::Done;
    bool closed = false;
    bool raised = false; // by the signal handler: the GIL is held
    PyThreadState* state = release_gil();
    controller.own_lock().lock();
    usb_dev_handle* udev = controller.handle();
    closed = udev == nullptr;
    while (!closed) {
        stop = run_commands(udev, batch, out, watch.flag(), next);
        if (stop != Stop::Interrupted) {
            break;
        }
        // Python's handler runs now; the batch goes on unless it raises.
        take_gil(state);
        sigint_seen.store(false, std::memory_order_relaxed);
        if (PyErr_CheckSignals() != 0) {
            raised = true;
            break;
        }
        state = release_gil();
    }
    controller.own_lock().unlock();
    if (!raised) {
        take_gil(state);
    }

    if (closed) {
        raise_closed();
    }
    if (raised) {
        const py::error_already_set error; // fetched before any other call
        if (!error.matches(PyExc_KeyboardInterrupt)) {
            throw error;
        }
        raise_interrupted(
            {batch_result(first(d, next), first(q, next), first(x, next), first(result, next)),
             next},
            error);
    }
    if (stop == Stop::Failed) {
        const Command& failed = batch[next];
        const BatchStop before{
            batch_result(first(d, next), first(q, next), first(x, next), first(result, next)),
            next};
        raise_failed(crlink::is_write_function(failed.f) ? "CAMAC_write" : "CAMAC_read",
                     out.result[next], controller.serial().c_str(),
                     "command " + std::to_string(next) +
                         " of the batch, N=" + std::to_string(failed.n) +
                         " A=" + std::to_string(failed.a) + " F=" + std::to_string(failed.f),
                     &before);
    }
    batch.free_without_gil();
    return batch_result(std::move(d), std::move(q), std::move(x), std::move(result));
}

} // namespace crlink::python

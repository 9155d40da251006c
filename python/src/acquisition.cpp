// SPDX-License-Identifier: MIT
#include "acquisition.h"

#include "controller.h"
#include "library_lock.h"

#include <acquisition.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace crlink::python {

namespace {

using acquire::Command;

// The engine's thread holds the library lock around each of its calls, as
// any Python thread's call does, but holds no Python thread state.
void lock_library(void* /*context*/) {
    acquire_library_lock();
}
void unlock_library(void* /*context*/) {
    release_library_lock();
}
// The controller's handle, null once closed (it is closed under the lock).
usb_dev_handle* controller_handle(void* controller) {
    return static_cast<Controller*>(controller)->handle();
}

// A list of calls from Python: ("camac", n, a, f, d) or ("register", address, value).
std::vector<Command> commands_of(const std::vector<py::tuple>& calls) {
    std::vector<Command> commands;
    for (const py::tuple& item : calls) {
        const auto kind = item[0].cast<std::string>();
        if (kind == "register") {
            commands.push_back(Command::reg(item[1].cast<int>(), item[2].cast<long>()));
        } else {
            commands.push_back(Command::camac(item[1].cast<int>(), item[2].cast<int>(),
                                              item[3].cast<int>(), item[4].cast<long>()));
        }
    }
    return commands;
}

acquire::Layout layout_of(const std::string& kind, std::size_t words) {
    if (kind == "counted") {
        return {acquire::LayoutKind::Counted, 0};
    }
    if (kind == "fixed") {
        return {acquire::LayoutKind::Fixed, words};
    }
    return {acquire::LayoutKind::Raw, 0};
}

// A vector's data as a numpy array that owns it: no copy.
template <class T>
py::array_t<T> array_of(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), owner);
}

// Runs `work` with the GIL released.  No RAII guard: a thread that gets the
// GIL back while the interpreter is finalizing is ended by a forced unwind,
// which must not pass through a destructor.
template <class Work> auto without_gil(Work&& work) {
    PyThreadState* state = PyEval_SaveThread();
    auto result = work();
    PyEval_RestoreThread(state);
    return result;
}

class PyAcquisition {
  public:
    PyAcquisition(py::object controller, std::vector<long> stack,
                  const std::vector<py::tuple>& setup, const std::vector<py::tuple>& start,
                  const std::vector<py::tuple>& stop, const std::string& layout,
                  std::size_t layout_words, bool once, std::size_t ring,
                  const std::string& when_full, int read_size, int timeout,
                  std::optional<int> lost_register, std::optional<int> ran_register,
                  std::optional<std::uint64_t> recorded_reads, bool recorded_stop)
        : controller_(std::move(controller)) {
        auto& c = controller_.cast<Controller&>();
        usb_dev_handle* udev = c.handle();
        if (udev == nullptr) {
            raise_closed();
        }
        acquire::Readout readout{std::move(stack), commands_of(setup), commands_of(start),
                                 commands_of(stop), layout_of(layout, layout_words)};
        acquire::Options options;
        options.once = once;
        options.ring_bytes = ring;
        options.when_full = when_full == "drop" ? acquire::WhenFull::Drop : acquire::WhenFull::Wait;
        options.read_size = read_size;
        options.timeout = timeout;
        options.lost_register = lost_register;
        options.ran_register = ran_register;
        options.recorded_reads = recorded_reads;
        options.recorded_stop = recorded_stop;
        engine_ = std::make_unique<acquire::Acquisition>(
            udev, std::move(readout), options,
            acquire::LibraryLock{&lock_library, &unlock_library, &c, &controller_handle});
        started_ = without_gil([&] { return engine_->wait_started(); });
    }

    ~PyAcquisition() {
        if (engine_) {
            // The thread takes no GIL: joining it here cannot deadlock.
            without_gil([&] {
                engine_.reset();
                return 0;
            });
        }
    }
    PyAcquisition(const PyAcquisition&) = delete;
    PyAcquisition& operator=(const PyAcquisition&) = delete;

    bool started() const { return started_; }
    void stop() { engine_->stop(); }
    void abandon() { engine_->abandon(); }

    bool wait(double seconds) {
        const auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        return without_gil([&] { return engine_->wait_ended(timeout); });
    }

    // None if nothing came within `seconds`; else a 2-D array (events ×
    // words) when the events have one length, or (words, offsets).
    py::object take(std::size_t max_events, std::size_t max_words, double seconds) {
        const auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        acquire::EventBlock block;
        const bool got =
            without_gil([&] { return engine_->take(block, max_events, max_words, timeout); });
        if (!got) {
            return py::none();
        }
        const std::size_t width = block.width();
        const auto events = static_cast<py::ssize_t>(block.events());
        if (width != 0) {
            return array_of(std::move(block.words), {events, static_cast<py::ssize_t>(width)});
        }
        const auto words = static_cast<py::ssize_t>(block.words.size());
        const auto offsets = static_cast<py::ssize_t>(block.offsets.size());
        return py::make_tuple(array_of(std::move(block.words), {words}),
                              array_of(std::move(block.offsets), {offsets}));
    }

    py::dict counts() const {
        const acquire::Counts c = engine_->counts();
        py::dict d;
        d["delivered"] = c.delivered;
        d["dropped"] = c.dropped;
        d["lost"] = c.lost ? py::object(py::int_(*c.lost)) : py::object(py::none());
        d["ran"] = c.ran ? py::object(py::int_(*c.ran)) : py::object(py::none());
        d["bytes"] = c.bytes;
        d["reads"] = c.reads;
        d["pending"] = c.pending;
        d["seconds"] = c.seconds;
        d["recording_ended"] = c.recording_ended;
        return d;
    }

    py::object failure() const {
        const auto f = engine_->failure();
        if (!f) {
            return py::none();
        }
        return py::make_tuple(f->function, f->result, f->call);
    }

    std::optional<long> firmware_id() const { return engine_->firmware_id(); }
    bool ended() const { return engine_->ended(); }
    bool exhausted() const { return engine_->exhausted(); }
    static std::size_t read_buffer_bytes(int read_size) {
        return acquire::Acquisition::read_buffer_bytes(read_size);
    }

  private:
    py::object controller_; // kept alive while the engine uses its handle
    std::unique_ptr<acquire::Acquisition> engine_;
    bool started_ = false;
};

} // namespace

void add_acquisition(py::module_& module) {
    py::class_<PyAcquisition>(module, "_Acquisition")
        .def(py::init<py::object, std::vector<long>, std::vector<py::tuple>, std::vector<py::tuple>,
                      std::vector<py::tuple>, const std::string&, std::size_t, bool, std::size_t,
                      const std::string&, int, int, std::optional<int>, std::optional<int>,
                      std::optional<std::uint64_t>, bool>(),
             py::arg("controller"), py::arg("stack"), py::arg("setup"), py::arg("start"),
             py::arg("stop"), py::arg("layout"), py::arg("layout_words"), py::arg("once"),
             py::arg("ring"), py::arg("when_full"), py::arg("read_size"), py::arg("timeout"),
             py::arg("lost_register"), py::arg("ran_register"), py::arg("recorded_reads"),
             py::arg("recorded_stop"))
        .def_property_readonly("started", &PyAcquisition::started)
        .def("stop", &PyAcquisition::stop)
        .def("abandon", &PyAcquisition::abandon)
        .def("wait", &PyAcquisition::wait, py::arg("seconds"))
        .def("take", &PyAcquisition::take, py::arg("max_events"), py::arg("max_words"),
             py::arg("seconds"))
        .def("counts", &PyAcquisition::counts)
        .def("failure", &PyAcquisition::failure)
        .def_property_readonly("firmware_id", &PyAcquisition::firmware_id)
        .def_property_readonly("ended", &PyAcquisition::ended)
        .def_property_readonly("exhausted", &PyAcquisition::exhausted)
        .def_static("read_buffer_bytes", &PyAcquisition::read_buffer_bytes);
#ifdef CRLINK_PYTHON_LAB_BUILD
    module.attr("_lab_build") = true;
#else
    module.attr("_lab_build") = false;
#endif
}

} // namespace crlink::python

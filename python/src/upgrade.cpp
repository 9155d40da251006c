// SPDX-License-Identifier: MIT
// crlink.upgrade_firmware: the flash tools' upgrade procedure
// (firmware_upgrade_core.h), with Python's progress callback as its observer.
// The controller's lock is held for the whole procedure, the library lock
// for all of it but its pauses, in which other controllers' calls run; the
// GIL is taken only to call the callback.  A Ctrl-C, or any exception of the
// callback, is kept until the procedure has ended and raised then.
#include "upgrade.h"
#include "controller.h"
#include "errors.h"

#include <crlink_trace_protect.h>
#include <firmware_upgrade_core.h>

#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;

namespace crlink::python {

namespace {

class ProgressObserver : public UpgradeObserver {
  public:
    ProgressObserver(PyThreadState*& state, py::object progress)
        : state_(state), progress_(std::move(progress)) {}

    void on_programming_start(int blocks) override { report(0, blocks); }
    void on_block(int index, int blocks) override { report(index + 1, blocks); }
    void on_pause_start() override { release_library_lock(); }
    void on_pause_end() override { acquire_library_lock(); }

    // The first exception of the callback, fetched so that later calls start clean.
    std::optional<py::error_already_set> kept;

  private:
    void report(int done, int blocks) {
        if (progress_.is_none()) {
            return;
        }
        take_gil(state_);
        try {
            progress_(done, blocks);
        } catch (py::error_already_set& error) {
            if (!kept) {
                kept.emplace(std::move(error));
            }
        }
        state_ = release_gil();
    }

    PyThreadState*& state_;
    py::object progress_;
};

// Names the register read that matches the settings, for the `function` attribute of the errors
// about register 0.
const char* id_function(const UpgradeSettings& settings) {
    return settings.id_read == IdRegisterRead::Vme ? "VME_register_read" : "CAMAC_register_read";
}

// The settings for `kind`, or, without one, for the kind whose register read
// of register 0 answers.
const UpgradeSettings& settings_for(Controller& controller, const std::optional<std::string>& kind,
                                    bool force) {
    if (kind == "taslin") {
        return kTaslinUpgrade;
    }
    if (kind == "korven") {
        return kKorvenUpgrade;
    }
    if (kind) {
        throw py::value_error("kind must be \"taslin\" or \"korven\", not \"" + *kind + "\"");
    }
    if (force) {
        throw py::value_error("force=True skips the identity check: name the kind "
                              "(kind=\"taslin\" or kind=\"korven\")");
    }
    const int kind_found = controller.locked([](usb_dev_handle* udev) noexcept {
        long value = 0;
        if (VME_register_read(udev, 0, &value) >= 0) {
            return 1;
        }
        return CAMAC_register_read(udev, 0, &value) >= 0 ? 2 : 0;
    });
    if (kind_found == 0) {
        raise_error(ErrorKind::Error,
                    "register 0 answers neither as a TASLIN's nor as a KORVEN's: the firmware "
                    "does not answer; nothing programmed (kind= and force=True program it "
                    "anyway)",
                    "CAMAC_register_read", -1, controller.serial().c_str());
    }
    return kind_found == 1 ? kTaslinUpgrade : kKorvenUpgrade;
}

[[noreturn]] void os_error(PyObject* type, int error, const py::object& filename) {
    PyErr_SetObject(type, py::make_tuple(error, std::strerror(error), filename).ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_outcome(const UpgradeResult& result, const UpgradeSettings& settings,
                                const py::object& filename, const char* serial) {
    const std::string kind = settings.kind;
    switch (result.outcome) {
    case UpgradeOutcome::WrongKind:
        raise_error(ErrorKind::Error,
                    "register 0 does not read as a " + kind +
                        "'s: another kind of controller, or its firmware does not answer; "
                        "nothing programmed (force=True skips this check)",
                    id_function(settings), -1, serial);
    case UpgradeOutcome::ImageNotFound:
        os_error(PyExc_FileNotFoundError, ENOENT, filename);
    case UpgradeOutcome::ImageNotOpened:
        os_error(PyExc_OSError, result.error_number, filename);
    case UpgradeOutcome::ImageUnreadable:
        os_error(PyExc_OSError, EIO, filename);
    case UpgradeOutcome::ImageNotRegular:
        throw py::value_error("the image file is not a regular file (a FIFO, a device or a "
                              "folder); nothing programmed");
    case UpgradeOutcome::ImageTooLarge:
        throw py::value_error("the image is longer than " + std::to_string(kImageBufferSize) +
                              " bytes (or endless); nothing programmed");
    case UpgradeOutcome::ImageEmpty:
        throw py::value_error("the image is empty; nothing programmed");
    case UpgradeOutcome::DataPastArea:
        throw py::value_error("the image (" + std::to_string(result.image_size) +
                              " bytes) has data past the " +
                              std::to_string(programmed_size(settings)) + " bytes a " + kind +
                              " programs; nothing programmed (force=True programs the area)");
    case UpgradeOutcome::NoImageBuffer:
        throw std::bad_alloc();
    case UpgradeOutcome::InvalidSettings:
        throw std::runtime_error("crlink: invalid upgrade settings");
    case UpgradeOutcome::BlockFailed:
        raise_error(ErrorKind::Error,
                    "programming block " + std::to_string(result.failed_block + 1) + " of " +
                        std::to_string(settings.blocks) +
                        " failed; the upgrade stopped there, without a reset",
                    "crlink_flashblock_program", -1, serial);
    case UpgradeOutcome::ResetFailed:
        raise_error(ErrorKind::Error,
                    "every block was programmed, but the reset failed: power-cycle the "
                    "controller, then check its ID",
                    "crlink_reset_toggle", -1, serial);
    case UpgradeOutcome::Completed:
        break;
    }
    raise_error(ErrorKind::Error,
                "programmed and reset, but register 0 could not be read afterwards",
                id_function(settings), -1, serial);
}

bool is_path(const py::handle& object) {
    return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) ||
           py::hasattr(object, "__fspath__");
}

std::string type_name(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// The image to program: the file at `path` (str, bytes or os.PathLike, as
// Python's own functions take a path: bytes are a path here too), or the
// image itself, `data` (a bytes-like object).  Exactly one of the two.
class ImageArgument {
  public:
    ImageArgument(const py::object& path, const py::object& data) {
        if (path.is_none() == data.is_none()) {
            throw py::type_error(path.is_none()
                                     ? "upgrade_firmware() needs the image: its path, or data= "
                                       "with the image itself"
                                     : "upgrade_firmware() takes the image's path or its data=, "
                                       "not both");
        }
        if (!path.is_none()) {
            if (!is_path(path)) {
                throw py::type_error("path must be str, bytes or os.PathLike, not " +
                                     type_name(path) + " (an image in memory goes as data=)");
            }
            filename_ = py::module_::import("os").attr("fspath")(path);
            file_ = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
            if (file_.find('\0') != std::string::npos) {
                throw py::value_error("path holds a NUL character");
            }
            source_.path = file_.c_str();
            return;
        }
        if (!PyObject_CheckBuffer(data.ptr())) {
            throw py::type_error("data must be a bytes-like object, not " + type_name(data) +
                                 (is_path(data) ? " (a path goes as the second argument)" : ""));
        }
        bytes_ = py::reinterpret_borrow<py::buffer>(data).request();
        if (!PyBuffer_IsContiguous(bytes_->view(), 'C')) {
            throw py::value_error("the image buffer is not C-contiguous");
        }
        source_.bytes = {static_cast<const unsigned char*>(bytes_->ptr),
                         static_cast<std::size_t>(bytes_->size * bytes_->itemsize)};
    }
    // source() points into this object.
    ImageArgument(const ImageArgument&) = delete;
    ImageArgument& operator=(const ImageArgument&) = delete;

    const UpgradeImage& source() const { return source_; }
    // The file's path in the file system's bytes, empty for data.
    const std::string& file() const { return file_; }
    // The path as the caller gave it (os.fspath), for an OSError; None for data.
    const py::object& filename() const { return filename_; }

  private:
    py::object filename_ = py::none();
    std::string file_;
    std::optional<py::buffer_info> bytes_;
    UpgradeImage source_;
};

unsigned long upgrade_firmware(Controller& controller, const py::object& path, bool force,
                               py::object progress, const py::object& data,
                               const std::optional<std::string>& kind) {
    py::module_ threading = py::module_::import("threading");
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) {
        throw std::runtime_error(
            "crlink.upgrade_firmware runs in the main thread only, where Python delivers Ctrl-C");
    }
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be callable (done, blocks), or None");
    }
    const ImageArgument image(path, data);
    if (!image.file().empty()) {
        // Before any call, the kind's probe too, as the flash tools protect theirs.
        const LibraryCall lock;
        crlink_trace_protect_file(image.file().c_str());
    }
    const UpgradeSettings& settings = settings_for(controller, kind, force);
    controller.check_usable();
    UpgradeResult result;
    bool closed = false;
    PyThreadState* state = release_gil();
    controller.own_lock().lock();
    acquire_library_lock();
    ProgressObserver observer(state, progress);
    usb_dev_handle* udev = controller.handle();
    mark_python_under_lock(true); // the callback's crlink calls are refused
    if (udev == nullptr) {
        closed = true;
    } else {
        result = upgrade_controller(udev, image.source(), settings, force, observer);
    }
    mark_python_under_lock(false);
    release_library_lock();
    controller.own_lock().unlock();
    take_gil(state);
    if (closed) {
        raise_closed();
    }
    if (observer.kept) {
        throw std::move(*observer.kept); // the held Ctrl-C, or the callback's own exception
    }
    if (result.outcome != UpgradeOutcome::Completed || !result.id_read) {
        raise_outcome(result, settings, image.filename(), controller.serial().c_str());
    }
    return result.firmware_id;
}

} // namespace

void add_upgrade(py::module_& module) {
    module.def("upgrade_firmware", &upgrade_firmware, py::arg("controller"),
               py::arg("path") = py::none(), py::arg("force") = false,
               py::arg("progress") = py::none(), py::kw_only(), py::arg("data") = py::none(),
               py::arg("kind") = py::none());
}

} // namespace crlink::python

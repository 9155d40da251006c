// SPDX-License-Identifier: MIT
// The module's exceptions: crlink.Error, an OSError, for a negative result
// of the controller library, carrying the C function's name (`function`),
// its result (`result`) and the controller's serial (`serial`, None where
// no controller is concerned); crlink.NotFound when the choice of open()
// names no controller; crlink.OpenError when crlink_device_open gives no
// handle; crlink.BatchError, a crlink.Error, when a command of execute()
// fails; crlink.BatchInterrupted, a KeyboardInterrupt, when Ctrl-C stops
// execute().  The two batch exceptions carry the results of the commands
// before it (`results`, a BatchResult) and its row (`index`).
// crlink.ReplayMismatch, a crlink.Error, whichever of them a failure would
// be, when the failed call was off the recording of a replay.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace crlink::python {

enum class ErrorKind { Error, NotFound, OpenError, BatchError, ReplayMismatch };

// Makes the classes and adds them to `module`.
void add_error_classes(pybind11::module_& module);

// Raises the exception of `kind` (as pybind11::error_already_set), with the
// message, the function, the result and the serial (null: None);
// ReplayMismatch instead, with the recorded and the called line, when the
// latest library call of this thread was off the recording.  With the GIL
// held.
[[noreturn]] void raise_error(ErrorKind kind, const std::string& message, const char* function,
                              long result, const char* serial);

// Where in a batch it stopped: the results of the `index` commands before.
struct BatchStop {
    pybind11::object results;
    std::size_t index = 0;
};

// Raises crlink.Error for `function`'s failed `result` on the controller
// `serial`: "FUNCTION failed (result R)", then `detail` if it is not empty.
// Given `batch`, a crlink.BatchError with its results and index.  Every
// failed library call of the module is raised here.
[[noreturn]] void raise_failed(const char* function, long result, const char* serial,
                               const std::string& detail = "", const BatchStop* batch = nullptr);

// Raises crlink.BatchInterrupted, with the batch's results and index, for
// the KeyboardInterrupt `cause` (fetched), which becomes its cause.
[[noreturn]] void raise_interrupted(const BatchStop& batch,
                                    const pybind11::error_already_set& cause);

} // namespace crlink::python

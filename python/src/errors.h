// SPDX-License-Identifier: MIT
// The module's exceptions: crlink.Error, an OSError, for a result of the
// controller library that the tools treat as a failure, carrying the C
// function's name (`function`) and its result (`result`); crlink.NotFound
// when the choice of open() names no controller; crlink.OpenError when
// crlink_device_open gives no handle; crlink.ReplayMismatch, whichever of
// them a failure would be, when the failed call was off the recording of a
// replay.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace crlink::python {

enum class ErrorKind { Error, NotFound, OpenError, ReplayMismatch };

// Makes the four classes and adds them to `module`.
void add_error_classes(pybind11::module_& module);

// Raises the exception of `kind` (as pybind11::error_already_set), with the
// message, the function and the result; ReplayMismatch instead, with the
// recorded and the called line, when the latest library call of this thread
// was off the recording.  With the GIL held.
[[noreturn]] void raise_error(ErrorKind kind, const std::string& message, const char* function,
                              long result);

// Raises crlink.Error for `function`'s failed `result`:
// "FUNCTION failed (result R)", then `detail` if it is not empty.
[[noreturn]] void raise_failed(const char* function, long result, const char* detail = "");

} // namespace crlink::python

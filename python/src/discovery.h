// SPDX-License-Identifier: MIT
// Discovery and open, as the tools make them: controllers() and open().
#pragma once

#include "controller.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

namespace crlink::python {

// A list of (index, serial), one per entry the discovery filled.
pybind11::list controllers();

// Opens entry 0, the one controller with `serial`, or entry `device`:
// crlink.NotFound or crlink.OpenError when that gives no handle.
std::unique_ptr<Controller> open_controller(std::optional<std::string> serial,
                                            std::optional<long> device);

} // namespace crlink::python

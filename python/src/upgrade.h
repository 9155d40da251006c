// SPDX-License-Identifier: MIT
#pragma once

#include <pybind11/pybind11.h>

namespace crlink::python {

// Adds upgrade_firmware() to `module`.
void add_upgrade(pybind11::module_& module);

} // namespace crlink::python

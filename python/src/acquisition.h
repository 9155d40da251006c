// SPDX-License-Identifier: MIT
// crlink._crlink._Acquisition: the acquisition engine (acquire/) for the
// Python package's crlink.Acquisition (python/crlink/acquisition.py).
#pragma once

#include <pybind11/pybind11.h>

namespace crlink::python {

void add_acquisition(pybind11::module_& module);

} // namespace crlink::python

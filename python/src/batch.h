// SPDX-License-Identifier: MIT
// Controller.execute(): commands N,A,F[,D] run one after the other, each as
// read() or write() makes it, under the controller's lock for the whole
// batch and the library lock for each command.
#pragma once

#include "controller.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crlink::python {

// One command, in 16 bytes: N, A and F checked, D where the row has one.
struct Command {
    long d = 0;
    std::uint8_t n = 0;
    std::uint8_t a = 0;
    std::uint8_t f = 0;
};
static_assert(sizeof(Command) <= 16, "a batch keeps at most 16 bytes a command");

// The commands of an (n, 3) or (n, 4) integer array, or of any iterable of
// rows of 3 or 4 integers.  TypeError or ValueError, naming the row, for
// anything the library cannot be given; MemoryError when they do not fit.
// An array's numbers are converted with the GIL released.
std::vector<Command> commands_of(pybind11::handle commands);

// Runs the commands: a BatchResult, or crlink.BatchError at the first that
// fails, crlink.BatchInterrupted at a Ctrl-C in the main thread.
pybind11::object execute(Controller& controller, pybind11::handle commands);

} // namespace crlink::python

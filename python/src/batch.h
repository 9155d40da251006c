// SPDX-License-Identifier: MIT
// Controller.execute(): commands N,A,F[,D] run one after the other, each as
// read() or write() makes it, under the controller's lock for the whole
// batch and the library lock for each command.
#pragma once

#include "controller.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace crlink::python {

// One command, in 16 bytes: N, A and F checked, D where the row has one
// (else 0).  Trivial, so that room for a batch is not written before its
// commands are.
struct Command {
    long d;
    std::uint8_t n;
    std::uint8_t a;
    std::uint8_t f;
};
static_assert(sizeof(Command) <= 16, "a batch keeps at most 16 bytes a command");
static_assert(std::is_trivial_v<Command>);

// The commands of a batch, in memory of their own: grown by realloc (in
// place where the system can, so a batch's memory is its commands'), and
// freed by free_without_gil() without the GIL.
class Commands {
  public:
    Commands() = default;
    ~Commands() { std::free(data_); }
    Commands(Commands&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;
    Commands& operator=(Commands&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }

    // Room for `capacity` commands; MemoryError when there is none.
    void reserve(std::size_t capacity);
    void push_back(const Command& command);
    // The first `size` commands, written through data(), are the batch's.
    void set_size(std::size_t size) { size_ = size; }
    Command* data() { return data_; }

    std::size_t size() const { return size_; }
    const Command& operator[](std::size_t i) const { return data_[i]; }
    void free_without_gil();

  private:
    Command* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The commands of an (n, 3) or (n, 4) integer array, or of any iterable of
// rows of 3 or 4 integers.  TypeError or ValueError, naming the row, for
// anything the library cannot be given; MemoryError when they do not fit;
// a Ctrl-C in the main thread is raised between two pieces.  An array's
// numbers are converted with the GIL released.
Commands commands_of(pybind11::handle commands);

// Runs the commands: a BatchResult, or crlink.BatchError at the first that
// fails, crlink.BatchInterrupted at a Ctrl-C in the main thread.
pybind11::object execute(Controller& controller, pybind11::handle commands);

} // namespace crlink::python

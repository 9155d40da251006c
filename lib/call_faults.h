// SPDX-License-Identifier: MIT
// Faults by call number (CRLINK_FAULTS fail@K and unplug@K).  Every library
// call of the process is counted, from 1, discovery included; the count goes
// on across discoveries.  The K-th call of a fail@K or unplug@K item fails
// as its function fails and changes no emulated state; after an unplug@K
// call every attached controller is gone for the rest of the process.
#pragma once

#include "config.h"

#include <cstdint>

namespace crlink::emu {

class CallFaults {
  public:
    // Counts one library call.  Returns true if an item of `faults` fails it.
    bool count_call(const Faults& faults);

    // An unplug@K call has been made: the controllers are gone.
    bool unplugged() const { return unplugged_; }

    // The number of calls counted so far.
    std::uint64_t calls() const { return calls_; }

  private:
    std::uint64_t calls_ = 0;
    bool unplugged_ = false;
};

} // namespace crlink::emu

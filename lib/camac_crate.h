// SPDX-License-Identifier: MIT
// The emulated KORVEN's CAMAC crate: stations 1..31 and the dataway
// operations Z, C and I.
#pragma once

#include "camac_modules.h"

#include <camac_functions.h>

#include <array>
#include <memory>

namespace crlink::emu {

using crlink::is_read_function;
using crlink::is_write_function;

class Crate {
  public:
    static constexpr int kStations = 31;

    Crate(); // station 1 register, station 3 ADC, controller registers at 24..31

    // Executes N, A, F with `data` (used by F16..F23).  An empty station, or
    // N outside 1..31, answers X=0 Q=0.  A reply carries data exactly for
    // F0..F7 (0 when no module drove the data lines).
    CamacReply execute(int n, int a, int f, long data);

    void initialise(); // Z: clears the modules
    void clear();      // C: clears the modules
    void set_inhibit(bool on) { inhibit_ = on; }

    // An event gate: every module converts, unless the inhibit is set.
    void gate(std::uint32_t event);

  private:
    std::array<std::unique_ptr<Module>, kStations + 1> station_; // index = N
    bool inhibit_ = false;
};

} // namespace crlink::emu

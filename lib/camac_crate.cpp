// SPDX-License-Identifier: MIT
#include "camac_crate.h"

namespace crlink::emu {

// Holds modules by station number and routes a command to the one addressed, a clear or a gate to
// all of them. Unfilled stations stay null, so each path tests the pointer first.
Crate::Crate() {
    station_[1] = std::make_unique<RegisterModule>();
    station_[3] = std::make_unique<Adc2249>();
    for (int n = 24; n <= 31; ++n) {
        station_[n] = std::make_unique<ControllerStation>();
    }
}

CamacReply Crate::execute(int n, int a, int f, long data) {
    CamacReply reply;
    if (n >= 1 && n <= kStations && station_[n]) {
        // Modules may index arrays by A unchecked, so the range is tested here.
        if (a >= 0 && a <= 15 && f >= 0 && f <= 31) {
            reply = station_[n]->command(a, f, static_cast<std::uint32_t>(data));
        } else {
            reply = {true, false, std::nullopt};
        }
    }
    // Evens out the reply: F2 at an empty station still carries data 0.
    if (is_read_function(f)) {
        reply.data = reply.data.value_or(0);
    } else {
        reply.data.reset();
    }
    return reply;
}

void Crate::initialise() {
    for (auto& module : station_) {
        if (module) {
            module->clear();
        }
    }
}

void Crate::clear() {
    initialise();
}

void Crate::gate(std::uint32_t event) {
    if (inhibit_) {
        return;
    }
    for (auto& module : station_) {
        if (module) {
            module->gate(event);
        }
    }
}

} // namespace crlink::emu

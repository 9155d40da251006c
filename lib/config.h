// SPDX-License-Identifier: MIT
// Emulation settings: the languages of CRLINK_EMULATE (attached controllers),
// CRLINK_FAULTS (faults and forced results) and CRLINK_TIMING (a continuous
// trigger and the times of a real crate).  The front layer reads the
// environment, once at its start and once at each discovery, parses them
// with these functions and hands the emulation the result (configure).
#pragma once

#include "forced_results.h"

#include <controller_kinds.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::emu {

struct ControllerEntry {
    const ControllerKind* kind = &kKorven; // a row of kControllerKinds
    std::string serial;                    // 1 to 7 characters
    bool operator==(const ControllerEntry&) const = default;
};

struct Faults {
    bool open = false;                        // crlink_device_open returns null
    bool camac = false;                       // CAMAC_read/CAMAC_write fail and store nothing
    bool flash = false;                       // block programming fails and programs nothing
    bool register_read = false;               // register reads fail and store nothing
    std::optional<std::uint32_t> firmware_id; // register 0 reads this value
    ForcedResults bulk;                       // results of successive crlink_bulk_read calls
    ForcedResults fifo;                       // results of successive crlink_usbfifo_read calls
    std::vector<std::uint64_t> fail_at;       // numbers of the calls that fail (fail@K)
    std::vector<std::uint64_t> unplug_at;     // numbers of the calls that unplug (unplug@K)
};

// CRLINK_TIMING.  Without a trigger a start of acquisition runs a fixed
// number of events at once; with one, events arrive while it runs.
struct Timing {
    enum class Trigger : std::uint8_t {
        Off,  // a start runs Controller::kEventsPerRun events at once
        Rate, // `rate` events a second, by the clock
        Max,  // as fast as the readout stack and the room in the buffer allow
    };
    Trigger trigger = Trigger::Off;
    std::uint32_t rate = 0;               // events a second, for Trigger::Rate
    std::chrono::microseconds latency{0}; // each library call: one USB round trip
    std::chrono::microseconds cycle{0};   // each command that the readout stack runs
    bool operator==(const Timing&) const = default;
};

struct Config {
    std::vector<ControllerEntry> controllers; // what the next discovery attaches
    Faults faults;                            // in force from now on
    Timing timing;                            // in force from now on
};

// Parses CRLINK_EMULATE ("korven", "korven:CC0042,taslin"); blanks around a
// kind are no part of it.  A bad entry is reported in one line on `err` and
// leaves nothing attached.
std::vector<ControllerEntry> parse_controllers(std::string_view text, std::ostream& err);

// Parses CRLINK_FAULTS ("open,fwid=0x89abcdef,bulk=8192*,fail@7,unplug@12").  Each unknown key
// or bad value is reported in one line on `err` (after the first five, one
// line counts the rest) and otherwise ignored; so is an empty item, unsaid.
Faults parse_faults(std::string_view text, std::ostream& err);

// Parses CRLINK_TIMING ("trigger=max,latency=125,cycle=1") by the rules of
// CRLINK_FAULTS: each unknown key or bad value is reported in one line on
// `err` (after the first five, one line counts the rest) and otherwise
// ignored; blanks around a key or a value, and empty items, are ignored.
Timing parse_timing(std::string_view text, std::ostream& err);

// Hands the emulation its configuration: the faults apply from the next
// call on (each forced-result list from its first entry), and the next
// discovery attaches the controllers.  The count of calls goes on.
void configure(Config config);

} // namespace crlink::emu

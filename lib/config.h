// SPDX-License-Identifier: MIT
// Emulation settings: the languages of CRLINK_EMULATE (attached controllers)
// and CRLINK_FAULTS (faults and forced results).  The front layer reads the
// environment, once at its start and once at each discovery, parses the two
// with these functions and hands the emulation the result (configure).
#pragma once

#include "forced_results.h"

#include <controller_kinds.h>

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

struct Config {
    std::vector<ControllerEntry> controllers; // what the next discovery attaches
    Faults faults;                            // in force from now on
};

// Parses CRLINK_EMULATE ("korven", "korven:CC0042,taslin"); blanks around a
// kind are no part of it.  A bad entry is reported in one line on `err` and
// leaves nothing attached.
std::vector<ControllerEntry> parse_controllers(std::string_view text, std::ostream& err);

// Parses CRLINK_FAULTS ("open,fwid=0x89abcdef,bulk=8192*,fail@7,unplug@12").  Each unknown key
// or bad value is reported in one line on `err` (after the first five, one
// line counts the rest) and otherwise ignored; so is an empty item, unsaid.
Faults parse_faults(std::string_view text, std::ostream& err);

// Hands the emulation its configuration: the faults apply from the next
// call on (each forced-result list from its first entry), and the next
// discovery attaches the controllers.  The count of calls goes on.
void configure(Config config);

} // namespace crlink::emu

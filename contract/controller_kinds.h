// SPDX-License-Identifier: MIT
// The controller kinds, one row each.  Everything that differs between a
// KORVEN and a TASLIN is read from here: the emulation (lib/), the front
// layer's messages, the flash tools' upgrade, the tools' --help and man pages
// (tool_option_table) and the Python module.  Nothing here depends on a
// libcrlink.h, so that code compiled against the maker's header can use it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crlink {

// The crate bus a controller drives.  A CAMAC controller has a crate, a
// readout stack and bulk reads, and its registers are read with
// CAMAC_register_read; a VME controller has a USB FIFO, and its registers
// are read with VME_register_read.
enum class CrateBus { Camac, Vme };

constexpr const char* bus_name(CrateBus bus) {
    return bus == CrateBus::Camac ? "CAMAC" : "VME";
}

struct ControllerKind {
    // The maker's controller: fixed facts that the tools rely on.
    const char* name;  // as messages and pages show it: "TASLIN"
    const char* word;  // the kind in CRLINK_EMULATE and in Python's kind=: "taslin"
    CrateBus bus;      // also how register 0 is read (see CrateBus)
    int flash_blocks;  // 256-byte flash blocks that an upgrade programs, from block 0
    int firmware_bits; // the low bits of register 0 that are the firmware ID: 16 or 32

    // This emulation's own choices, which no tool relies on.
    const char* serial_prefix; // a serial not given in CRLINK_EMULATE: this, then 4 digits
    std::uint32_t factory_id;  // register 0 until a programmed image is booted
};

inline constexpr ControllerKind kTaslin{
    .name = "TASLIN",
    .word = "taslin",
    .bus = CrateBus::Vme,
    .flash_blocks = 830,
    .firmware_bits = 32,
    .serial_prefix = "VM",
    .factory_id = 0x54410101,
};

inline constexpr ControllerKind kKorven{
    .name = "KORVEN",
    .word = "korven",
    .bus = CrateBus::Camac,
    .flash_blocks = 512,
    .firmware_bits = 16,
    .serial_prefix = "CC",
    .factory_id = 0x4B4F0101,
};

// Every kind.  The order is the one in which crlink.upgrade_firmware tries
// the kinds' register reads when no kind is named, so a recorded trace of
// that probe depends on it.
inline constexpr std::array<const ControllerKind*, 2> kControllerKinds{&kTaslin, &kKorven};

namespace kinds_detail {

constexpr bool same(const char* a, const char* b) {
    return std::string_view(a) == std::string_view(b);
}

// The word is the name in lower case, so that a message may show either.
constexpr bool word_is_lower_name(const ControllerKind& kind) {
    const std::string_view name = kind.name;
    const std::string_view word = kind.word;
    if (name.empty() || name.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] < 'A' || name[i] > 'Z' || word[i] != name[i] - 'A' + 'a') {
            return false;
        }
    }
    return true;
}

constexpr bool rows_are_sound() {
    for (std::size_t i = 0; i < kControllerKinds.size(); ++i) {
        const ControllerKind& kind = *kControllerKinds[i];
        // A default serial (prefix and 4 digits) has at most 7 characters.
        const std::size_t prefix = std::string_view(kind.serial_prefix).size();
        if (!word_is_lower_name(kind) || prefix == 0 || prefix > 3 || kind.flash_blocks <= 0 ||
            (kind.firmware_bits != 16 && kind.firmware_bits != 32)) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const ControllerKind& other = *kControllerKinds[j];
            if (same(kind.name, other.name) || same(kind.serial_prefix, other.serial_prefix)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace kinds_detail

static_assert(kinds_detail::rows_are_sound(),
              "each kind needs a distinct upper-case name, its word in lower case, a distinct "
              "serial prefix of 1 to 3 characters, flash blocks and 16 or 32 firmware bits");

// The kind whose word is `word`, or null.
inline const ControllerKind* kind_of_word(std::string_view word) {
    for (const ControllerKind* kind : kControllerKinds) {
        if (word == kind->word) {
            return kind;
        }
    }
    return nullptr;
}

// Items joined as a sentence lists them: "a", "a or b", "a, b or c" (with
// `last` " or ").
inline std::string joined(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? last : std::string_view(", ");
        }
        text += items[i];
    }
    return text;
}

// `item` of each kind, in the table's order, joined with `last`.
template <typename Item> std::string each_kind(Item item, std::string_view last) {
    std::vector<std::string> items;
    items.reserve(kControllerKinds.size());
    for (const ControllerKind* kind : kControllerKinds) {
        items.push_back(item(*kind));
    }
    return joined(items, last);
}

// `item` of each kind, in the alphabetical order of the words, joined with
// " or ": the lists of the emulation's messages ("korven or taslin").
template <typename Item> std::string each_kind_by_word(Item item) {
    std::vector<const ControllerKind*> sorted(kControllerKinds.begin(), kControllerKinds.end());
    std::sort(sorted.begin(), sorted.end(), [](const ControllerKind* a, const ControllerKind* b) {
        return std::string_view(a->word) < std::string_view(b->word);
    });
    std::vector<std::string> items;
    items.reserve(sorted.size());
    for (const ControllerKind* kind : sorted) {
        items.push_back(item(*kind));
    }
    return joined(items, " or ");
}

} // namespace crlink

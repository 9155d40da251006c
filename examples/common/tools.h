// SPDX-License-Identifier: MIT
// The five tools, as their command line, --help and man page describe them.
// The flash tools' texts are one text for every kind, with the kind's facts
// filled in from its row (kind_text).
#pragma once

#include "tool_option_table.h"

#include <controller_kinds.h>

inline constexpr ToolInfo kKorvenDemo{
    .name = "korven_demo",
    .purpose = "Tests the CAMAC data lines of a KORVEN, then reads CAMAC commands typed as "
               "N,A,F and shows the X and Q responses and the data word of reads.",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
    .kind = &crlink::kKorven,
};

inline constexpr ToolInfo kKorvenDaq2249{
    .name = "korven_daq_2249",
    .purpose = "Creates KORVEN_Data.txt, tests the CAMAC data lines of a KORVEN, sets it up to "
               "read a 2249 ADC in station 3, runs one acquisition and drains its data.",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
    .kind = &crlink::kKorven,
};

inline constexpr ToolInfo kTaslinReset{
    .name = "taslin_reset",
    .purpose = "Empties the USB FIFO of a TASLIN, the VME crate controller: reads it until a "
               "read fails, discards the data and closes the controller.",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
    .kind = &crlink::kTaslin,
};

// The tool that programs the flash of a `kind`.
constexpr ToolInfo flash_tool(const char* name, const crlink::ControllerKind& kind) {
    return {
        .name = name,
        .purpose = "Writes FIRMWARE_FILE into the flash of a {NAME}, the {BUS} crate controller: "
                   "{BLOCKS} blocks of 256 bytes, then resets it and prints its new firmware ID.",
        .operands = ToolOperands::FirmwareFile,
        .force_help = "skip both checks before programming: that the controller answers as a "
                      "{NAME} (one whose firmware no longer answers) and that the file has no "
                      "data past the programmed area",
        .force_man =
            "Skip both checks before programming: the check that the controller is a\n"
            "{NAME} (for a {NAME} whose firmware no longer answers its register read), and the\n"
            "check that the file has no data past the programmed area (its first {BYTES}\n"
            "bytes are then programmed and the rest is left out).",
        .kind = &kind,
    };
}

inline constexpr ToolInfo kTaslinFlash = flash_tool("taslin_flash", crlink::kTaslin);
inline constexpr ToolInfo kKorvenFlash = flash_tool("korven_flash", crlink::kKorven);

// tool_man_options looks a tool up here by its exact name, so a tool left out gets no man page
// options and that program ends with status 2. Names must differ: the search does not stop at a
// match, and the last one would win.
inline constexpr const ToolInfo* kTools[] = {&kKorvenDemo, &kKorvenDaq2249, &kTaslinReset,
                                             &kTaslinFlash, &kKorvenFlash};

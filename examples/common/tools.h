// SPDX-License-Identifier: MIT
// The five tools, as their command line, --help and man page describe them.
#pragma once

#include "tool_option_table.h"

// print_help writes the purpose as it stands, without wrapping, so its lines are broken by hand
// and the last one ends in a line feed. The force texts are null because tool_has_option gives a
// tool without operands no --force.
inline constexpr ToolInfo kKorvenDemo{
    .name = "korven_demo",
    .purpose = "Tests the CAMAC data lines of a KORVEN, then reads CAMAC commands typed as\n"
               "N,A,F and shows the X and Q responses and the data word of reads.\n",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
};

inline constexpr ToolInfo kKorvenDaq2249{
    .name = "korven_daq_2249",
    .purpose = "Creates KORVEN_Data.txt, tests the CAMAC data lines of a KORVEN, sets it up to\n"
               "read a 2249 ADC in station 3, runs one acquisition and drains its data.\n",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
};

inline constexpr ToolInfo kTaslinReset{
    .name = "taslin_reset",
    .purpose = "Empties the USB FIFO of a TASLIN, the VME crate controller: reads it until a\n"
               "read fails, discards the data and closes the controller.\n",
    .operands = ToolOperands::None,
    .force_help = nullptr,
    .force_man = nullptr,
};

// The two size statements belong together: 830 blocks of 256 bytes are the 212480 bytes named in
// force_man. The lines of force_help are broken by hand too, since print_help_row indents further
// lines but does not wrap them, and neither force text ends in a line feed, because the code that
// prints them adds it.
inline constexpr ToolInfo kTaslinFlash{
    .name = "taslin_flash",
    .purpose = "Writes FIRMWARE_FILE into the flash of a TASLIN, the VME crate controller: 830\n"
               "blocks of 256 bytes, then resets it and prints its new firmware ID.\n",
    .operands = ToolOperands::FirmwareFile,
    .force_help = "skip both checks before programming: that the controller\n"
                  "answers as a TASLIN (one whose firmware no longer answers)\n"
                  "and that the file has no data past the programmed area",
    .force_man =
        "Skip both checks before programming: the check that the controller is a\n"
        "TASLIN (for a TASLIN whose firmware no longer answers its register read), and the\n"
        "check that the file has no data past the programmed area (its first 212480\n"
        "bytes are then programmed and the rest is left out).",
};

// Here 512 blocks of 256 bytes give the 131072 bytes of force_man; a change to one number needs
// the other.
inline constexpr ToolInfo kKorvenFlash{
    .name = "korven_flash",
    .purpose = "Writes FIRMWARE_FILE into the flash of a KORVEN, the CAMAC crate controller:\n"
               "512 blocks of 256 bytes, then resets it and prints its new firmware ID.\n",
    .operands = ToolOperands::FirmwareFile,
    .force_help = "skip both checks before programming: that the controller\n"
                  "answers as a KORVEN (one whose firmware no longer answers)\n"
                  "and that the file has no data past the programmed area",
    .force_man =
        "Skip both checks before programming: the check that the controller is a\n"
        "KORVEN (for a KORVEN whose firmware no longer answers its register read), and the\n"
        "check that the file has no data past the programmed area (its first 131072\n"
        "bytes are then programmed and the rest is left out).",
};

// tool_man_options looks a tool up here by its exact name, so a tool left out gets no man page
// options and that program ends with status 2. Names must differ: the search does not stop at a
// match, and the last one would win.
inline constexpr const ToolInfo* kTools[] = {&kKorvenDemo, &kKorvenDaq2249, &kTaslinReset,
                                             &kTaslinFlash, &kKorvenFlash};

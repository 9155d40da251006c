// SPDX-License-Identifier: MIT
// The firmware upgrade procedure shared by taslin_flash and korven_flash.
#pragma once

#include "tool_options.h"

#include <crlink_limits.h>

#include <cstddef>

// The image buffer every upgrade loads its file into, and the flash block.
inline constexpr std::size_t kImageBufferSize = 220000;
inline constexpr int kFlashBlockSize = crlink::kFlashBlockBytes;

// Which register read reports the firmware ID after the reset.
enum class IdRegisterRead {
    Vme,   // VME_register_read (TASLIN)
    Camac, // CAMAC_register_read (KORVEN)
};

// How much of register 0 the result line shows as the firmware ID.
enum class IdWidth {
    Low16Bits, // the low 16 bits (KORVEN)
    All32Bits, // the whole register (TASLIN)
};

// Everything in which the upgrade of one controller kind differs from the
// other's.
struct UpgradeVariant {
    const char* kind;         // the controller kind's name, "TASLIN" or "KORVEN"
    const char* title;        // banner title line
    const char* second_rule;  // banner rule written after discovery, or null
    const char* open_failure; // message when no controller is opened
    int blocks;               // number of 256-byte flash blocks programmed
    IdRegisterRead id_read;   // how register 0 is read back
    IdWidth id_width;         // bits of the firmware ID that are printed
};

// True when the variant's programmed area lies inside the image buffer.
constexpr bool fits_image_buffer(const UpgradeVariant& v) {
    return v.blocks >= 0 &&
           static_cast<std::size_t>(v.blocks) * kFlashBlockSize <= kImageBufferSize;
}

// Runs the whole upgrade: argument check, banner, opening the chosen
// controller, the check that it is of the variant's kind (unless --force),
// loading the image and checking that it has no data past the programmed
// area (unless --force), programming, reset and the ID report.  Returns the
// exit status: 1 after a completed upgrade (the image programmed and the
// controller reset), 0 after an early stop (a failed block or reset too).
int firmware_upgrade(const ToolOptions& options, const UpgradeVariant& variant);

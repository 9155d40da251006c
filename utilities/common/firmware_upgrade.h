// SPDX-License-Identifier: MIT
// The firmware upgrade procedure shared by taslin_flash and korven_flash.
#pragma once

#include "firmware_upgrade_core.h"
#include "tool_options.h"

// A flash tool's upgrade: its controller kind's settings, whose name the
// banner's title and the message when no controller is opened show, and the
// tool's own banner.
struct UpgradeVariant {
    UpgradeSettings settings; // the controller kind's upgrade
    const char* second_rule;  // banner rule written after discovery, or null
};

// Runs the whole upgrade: argument check, banner, opening the chosen
// controller, the check that it is of the variant's kind (unless --force),
// loading the image and checking that it has no data past the programmed
// area (unless --force), programming, reset and the ID report.  Returns the
// exit status: 1 after a completed upgrade (the image programmed and the
// controller reset), 0 after an early stop (a failed block or reset too).
int firmware_upgrade(const ToolOptions& options, const UpgradeVariant& variant);

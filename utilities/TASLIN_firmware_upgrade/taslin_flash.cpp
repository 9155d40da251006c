// SPDX-License-Identifier: MIT
// taslin_flash: writes a firmware image into the flash of a TASLIN, the VME
// crate controller.  Usage: taslin_flash [--force] [--serial SERIAL] FIRMWARE_FILE
#include "firmware_upgrade.h"
#include "tools.h"

namespace {

constexpr UpgradeVariant kTaslin{
    .settings = kTaslinUpgrade,
    .second_rule = "\n*************************************************************************\n",
};

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kTaslinFlash);
    return firmware_upgrade(options, kTaslin);
}

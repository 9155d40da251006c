// SPDX-License-Identifier: MIT
// korven_flash: writes a firmware image into the flash of a KORVEN, the CAMAC
// crate controller.  Usage: korven_flash [--force] [--serial SERIAL] FIRMWARE_FILE
#include "firmware_upgrade.h"
#include "tools.h"

namespace {

constexpr UpgradeVariant kKorven{
    .settings = kKorvenUpgrade,
    .second_rule = nullptr,
};

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kKorvenFlash);
    return firmware_upgrade(options, kKorven);
}

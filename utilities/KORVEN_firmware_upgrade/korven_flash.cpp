// SPDX-License-Identifier: MIT
// korven_flash: writes a firmware image into the flash of a KORVEN, the CAMAC
// crate controller.  Usage: korven_flash [--force] [--serial SERIAL] FIRMWARE_FILE
#include "firmware_upgrade.h"
#include "tools.h"

namespace {

constexpr UpgradeVariant kKorven{
    .kind = "KORVEN",
    .title = "                   ORTHEN KORVEN Firmware upgrade\n",
    .second_rule = nullptr,
    .open_failure = "\nUnable to open a KORVEN device\n",
    .blocks = 512,
    .id_read = IdRegisterRead::Camac,
    .id_width = IdWidth::Low16Bits,
};
static_assert(fits_image_buffer(kKorven));

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kKorvenFlash);
    return firmware_upgrade(options, kKorven);
}

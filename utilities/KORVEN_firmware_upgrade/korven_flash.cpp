// korven_flash: writes a firmware image into the flash of a KORVEN, the CAMAC
// crate controller.  Usage: korven_flash FIRMWARE_FILE
#include "firmware_upgrade.h"

namespace {

constexpr UpgradeVariant korven{
    .title = "                   ORTHEN KORVEN Firmware upgrade\n",
    .second_rule = nullptr,
    .open_failure = "\nUnable to open a KORVEN device\n",
    .blocks = 512,
    .id_read = IdRegisterRead::camac,
    .id_mask = 0xFFFFUL,
};
static_assert(fits_image_buffer(korven));

} // namespace

int main(int argc, char** argv) {
    return firmware_upgrade(argc, argv, korven);
}

// korven_flash: writes a firmware image into the flash of a KORVEN, the CAMAC
// crate controller.  Usage: korven_flash FIRMWARE_FILE
#include "firmware_upgrade.h"

namespace {

constexpr UpgradeVariant korven{
    "                   ORTHEN KORVEN Firmware upgrade\n",
    nullptr,
    "\nUnable to open a KORVEN device\n",
    512,
    IdRegisterRead::camac,
    0xFFFFUL,
};
static_assert(fits_image_buffer(korven));

} // namespace

int main(int argc, char** argv) {
    return firmware_upgrade(argc, argv, korven);
}

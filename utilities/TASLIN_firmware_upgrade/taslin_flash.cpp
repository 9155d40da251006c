// taslin_flash: writes a firmware image into the flash of a TASLIN, the VME
// crate controller.  Usage: taslin_flash FIRMWARE_FILE
#include "firmware_upgrade.h"

namespace {

constexpr UpgradeVariant taslin{
    .title = "                   ORTHEN TASLIN Firmware upgrade\n",
    .second_rule = "\n*************************************************************************\n",
    .open_failure = "\nUnable to open a TASLIN device\n",
    .blocks = 830,
    .id_read = IdRegisterRead::vme,
    .id_mask = 0xFFFFFFFFUL,
};
static_assert(fits_image_buffer(taslin));

} // namespace

int main(int argc, char** argv) {
    return firmware_upgrade(argc, argv, taslin);
}

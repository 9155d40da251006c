// SPDX-License-Identifier: MIT
// korven_flash: writes a firmware image into the flash of a KORVEN, the CAMAC
// crate controller.  Usage: korven_flash [--force] [--serial SERIAL] FIRMWARE_FILE
#include "firmware_upgrade.h"
#include "output_check.h"

namespace {

// Hands the options to firmware_upgrade together with the KORVEN's own settings and wording,
// unless parsing yields an action other than Run, which run_tool_action settles without reaching
// the upgrade. What sets this tool apart is held in two compile-time tables.
constexpr ToolInfo kTool{
    .name = "korven_flash",
    .purpose = "Writes FIRMWARE_FILE into the flash of a KORVEN, the CAMAC crate controller:\n"
               "512 blocks of 256 bytes, then resets it and prints its new firmware ID.\n",
    .operands = ToolOperands::FirmwareFile,
    .force_help = "  --force          skip both checks before programming: that the controller\n"
                  "                   answers as a KORVEN (one whose firmware no longer answers)\n"
                  "                   and that the file has no data past the programmed area\n",
};

// With a null second_rule, firmware_upgrade prints no rule between discovery and opening the
// controller.
constexpr UpgradeVariant kKorven{
    .settings = kKorvenUpgrade,
    .title = "                   ORTHEN KORVEN Firmware upgrade\n",
    .second_rule = nullptr,
    .open_failure = "\nUnable to open a KORVEN device\n",
};

} // namespace

int main(int argc, char** argv) {
    watch_standard_output(kTool.name);
    const ToolOptions options = parse_tool_options(argc, argv, kTool);
    if (options.action != ToolAction::Run) {
        return run_tool_action(options, kTool);
    }
    // The exit status is 1 for a completed upgrade and 0 for a failed one.
    return firmware_upgrade(options, kKorven);
}

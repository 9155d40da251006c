// SPDX-License-Identifier: MIT
// korven_daq_2249: creates KORVEN_Data.txt, tests the dataway of the chosen
// KORVEN, then prepares it for a 2249 ADC in station 3, starts and stops an
// acquisition and drains the controller's data.  The controller is left open.
#include "bulk_drain.h"
#include "crlink_trace_protect.h"
#include "data_file.h"
#include "korven_startup.h"
#include "readout_stack.h"
#include "tool_options.h"
#include "tools.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The readout stack goes to the controller's stack memory at address 2, the
// one the controller runs for every event of an acquisition.
constexpr int kReadoutStackAddress = 2;

// Stations 24 to 31 are no modules but the KORVEN's own registers.  Before
// the ADC is enabled the 2249 readout clears subaddress 9 of station 25 and
// gives subaddress 2 the value 0x640000 (100 in bits 16 to 23); after the
// enable it clears subaddress 1.  The values are the ones the readout needs;
// the program does not interpret them, so they are named by their place in
// the set-up.
constexpr int kControllerStation = 25;
constexpr int kClearedBeforeEnable = 9;
constexpr int kSetupRegister = 2;
constexpr long kSetupValue = 0x640000;
constexpr int kClearedAfterEnable = 1;

constexpr int kAdcStation = 3;
constexpr int kOverwrite = 16; // F16: overwrite group 1 register
constexpr int kEnable = 26;    // F26: enable the LAM
constexpr int kClear = 9;      // F9: clear group 1 register

// Writing 1 to controller register 1 starts an acquisition, writing 0 stops it.
constexpr int kAcquisitionControl = 1;

// Says that the data file lost what was written to it (`error`: an errno).
void report_data_file_error(int error) {
    if (error != 0) {
        std::printf("\n\nUnable to write KORVEN_Data.txt: %s\n\n", std::strerror(error));
    }
}

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kKorvenDaq2249);

    crlink_trace_protect_file("KORVEN_Data.txt");
    std::string reason;
    std::FILE* DataFile = create_data_file("KORVEN_Data.txt", reason);
    if (DataFile == nullptr) {
        std::printf("\n\nUnable to create KORVEN_Data.txt \n\n");
        std::fprintf(stderr, "%s: KORVEN_Data.txt: %s\n", kKorvenDaq2249.name, reason.c_str());
        return 0;
    }

    crlink_device_type devices[kDeviceTableEntries];
    long CamD = 0;
    int CamQ = 0;
    int CamX = 0;
    usb_dev_handle* udev = korven_startup(devices, options.controller, &CamD, &CamQ, &CamX);
    if (udev == nullptr) {
        report_data_file_error(close_data_file(DataFile));
        return 0;
    }

    long stack[kStackWords];
    build_readout_stack(stack);
    crlink_stack_write(udev, kReadoutStackAddress, stack);

    // F26 and F9 carry no data but go through CAMAC_read, as commands without
    // data do.  CAMAC_read stores a data word only for F0 to F7, so CamDummy
    // is only the place the call needs for one; nothing is stored there.
    long CamDummy = 0;
    CAMAC_write(udev, kControllerStation, kClearedBeforeEnable, kOverwrite, 0, &CamQ, &CamX);
    CAMAC_write(udev, kControllerStation, kSetupRegister, kOverwrite, kSetupValue, &CamQ, &CamX);
    CAMAC_read(udev, kAdcStation, 0, kEnable, &CamDummy, &CamQ, &CamX);
    CAMAC_write(udev, kControllerStation, kClearedAfterEnable, kOverwrite, 0, &CamQ, &CamX);
    const int header_error = write_data_line(DataFile, "KORVEN test data file \n");
    CAMAC_read(udev, kAdcStation, 0, kClear, &CamDummy, &CamQ, &CamX);

    crlink_register_write(udev, kAcquisitionControl, 1); // start the acquisition
    crlink_register_write(udev, kAcquisitionControl, 0); // and stop it

    drain_bulk_data(udev);

    const int close_error = close_data_file(DataFile);
    report_data_file_error(header_error != 0 ? header_error : close_error);
    return 0;
}

// korven_daq_2249: creates KORVEN_Data.txt, tests the dataway of the first
// KORVEN, then prepares it for a 2249 ADC in station 3, starts and stops an
// acquisition and drains the controller's data.  The controller is left open.
#include "bulk_drain.h"
#include "korven_startup.h"
#include "readout_stack.h"

#include <cstdio>

int main() {
    std::FILE* DataFile = std::fopen("KORVEN_Data.txt", "w");
    if (DataFile == nullptr) {
        std::printf("\n\nUnable to create KORVEN_Data.txt \n\n");
        return 0;
    }

    crlink_device_type devices[CRLINK_MAX_DEVICES];
    long CamD = 0;
    int CamQ = 0;
    int CamX = 0;
    usb_dev_handle* udev = korven_startup(devices, &CamD, &CamQ, &CamX);
    if (udev == nullptr) {
        std::fclose(DataFile);
        return 0;
    }

    long stack[kStackWords];
    build_readout_stack(stack);
    crlink_stack_write(udev, 2, stack);

    long CamDummy = 0;
    CAMAC_write(udev, 25, 9, 16, 0, &CamQ, &CamX);
    CAMAC_write(udev, 25, 2, 16, 0x640000, &CamQ, &CamX);
    CAMAC_read(udev, 3, 0, 26, &CamDummy, &CamQ, &CamX); // enable the ADC
    CAMAC_write(udev, 25, 1, 16, 0, &CamQ, &CamX);
    std::fprintf(DataFile, "KORVEN test data file \n");
    CAMAC_read(udev, 3, 0, 9, &CamDummy, &CamQ, &CamX); // clear the ADC

    crlink_register_write(udev, 1, 1); // start the acquisition
    crlink_register_write(udev, 1, 0); // and stop it

    drain_bulk_data(udev);

    std::fclose(DataFile);
    return 0;
}

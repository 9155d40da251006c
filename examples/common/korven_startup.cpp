// SPDX-License-Identifier: MIT
#include "korven_startup.h"

#include "controller_choice.h"

#include <cstdio>

namespace {

constexpr int kTestStation = 1;
constexpr int kTestSubaddress = 0;
constexpr int kWriteFunction = 16; // overwrite group 1 register
constexpr int kReadFunction = 0;   // read group 1 register
constexpr long kPattern = 0xAAAAAA;
constexpr int kBurstLast = 100000; // the burst writes 0 through kBurstLast

// Exercises the dataway; no result is examined.
void test_data_lines(usb_dev_handle* udev, long* CamD, int* CamQ, int* CamX) {
    CAMAC_Z(udev);
    CAMAC_I(udev, 1);
    CAMAC_write(udev, kTestStation, kTestSubaddress, kWriteFunction, kPattern, CamQ, CamX);
    CAMAC_read(udev, kTestStation, kTestSubaddress, kReadFunction, CamD, CamQ, CamX);
    CAMAC_C(udev);
    CAMAC_I(udev, 0);
    CAMAC_Z(udev);
    for (int i = 0; i <= kBurstLast; ++i) {
        CAMAC_write(udev, kTestStation, kTestSubaddress, kWriteFunction, i, CamQ, CamX);
    }
}

} // namespace

usb_dev_handle* korven_startup(crlink_device_type* devices, const ControllerChoice& choice,
                               long* CamD, int* CamQ, int* CamX) {
    discover_controllers(devices);
    usb_dev_handle* udev = open_chosen_controller(devices, choice);
    if (udev == nullptr) {
        // "Failedto" in one word and the blank before the line feeds are kept
        // byte for byte: scripts match this text.
        std::printf("\n\nFailedto Open KORVEN \n\n");
        return nullptr;
    }
    std::printf("\n\n\nTesting data lines....");
    std::fflush(stdout); // shown while the burst runs, not only with " Done."
    test_data_lines(udev, CamD, CamQ, CamX);
    std::printf(" Done.\n\n");
    return udev;
}

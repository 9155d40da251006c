// korven_demo: tests the CAMAC dataway of the first KORVEN, then lets the
// user type CAMAC commands as N,A,F until x, a command with N of 0 or less,
// or the end of input.
#include "korven_startup.h"
#include "naf_console.h"

#include <cstdio>

int main() {
    crlink_device_type devices[CRLINK_MAX_DEVICES];
    ConsoleState console;

    usb_dev_handle* udev = korven_startup(devices, &console.CamD, &console.CamQ, &console.CamX);
    if (udev == nullptr) {
        return 0;
    }

    InputReader keyboard(stdin, stdout);
    run_console(keyboard, stdout, udev, console);

    crlink_device_close(udev);
    std::printf("\n\n\n");
    return 0;
}

// SPDX-License-Identifier: MIT
// korven_demo: tests the CAMAC dataway of the chosen KORVEN, then lets the
// user type CAMAC commands as N,A,F until x, a command with N of 0 or less,
// or the end of input.
#include "crlink_trace_protect.h"
#include "korven_startup.h"
#include "line_editor.h"
#include "naf_console.h"
#include "tool_options.h"
#include "tools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// At a terminal the console reads its lines through the line editor, with
// history; from a pipe or a file it reads standard input as it comes.
void run_keyboard_console(usb_dev_handle* udev, ConsoleState& console,
                          const std::filesystem::path& history) {
    if (at_terminal()) {
        LineEditor editor(stdin, stdout, stderr, history);
        if (editor.output() != nullptr) {
            InputReader keyboard(editor);
            run_console(keyboard, editor.output(), udev, console);
            return;
        }
    }
    InputReader keyboard(stdin, stdout);
    run_console(keyboard, stdout, udev, console);
}

} // namespace

int main(int argc, char** argv) {
    const ToolOptions options = start_tool(argc, argv, kKorvenDemo);

    // The history is the console's own file: the trace never goes into it.
    const std::filesystem::path history =
        history_file(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    crlink_trace_protect_file(history.c_str());

    crlink_device_type devices[kDeviceTableEntries];
    ConsoleState console;

    usb_dev_handle* udev =
        korven_startup(devices, options.controller, &console.CamD, &console.CamQ, &console.CamX);
    if (udev == nullptr) {
        return 0;
    }

    run_keyboard_console(udev, console, history);

    crlink_device_close(udev);
    std::printf("\n\n\n");
    return 0;
}

// SPDX-License-Identifier: MIT
// The NAF console: the user types CAMAC commands as N,A,F and sees the X and
// Q responses and, for reads, the data word.
#pragma once

#include "input_reader.h"

#include <cstdio>
#include <libcrlink.h>
#include <optional>

struct ConsoleState {
    char nafin[Token::kStored + 1] = ""; // text of the last accepted command
    int CamN = 0;
    int CamA = 0;
    int CamF = 0;
    long CamD = 0; // signed 32-bit data word
    int CamQ = 0;
    int CamX = 0;
};

enum class ConsoleEnd {
    ExitToken,          // a token beginning with x or X, at either prompt
    StationNotPositive, // a command with N of 0 or less was executed
    EndOfInput,         // end of input or a read error at either prompt
};

// Executes the command in state.CamN/CamA/CamF by the group of F: F7 or less
// is a read, F8 to F15 a control command (both via CAMAC_read, with their
// result lines on `out`), F16 to F23 a write whose data value is read from
// `in` after the data prompt, F24 and over nothing.  Returns how the console
// ends when the input ends, or an exit token (x or X) is typed, at the data
// prompt: the write is then not made.  Otherwise nothing: the console goes on.
std::optional<ConsoleEnd> execute_command(InputReader& in, std::FILE* out, usb_dev_handle* udev,
                                          ConsoleState& state);

// Runs the console on the open controller `udev` until an exit token, a
// command with N of 0 or less, or the end of input.  Starts from the command
// 5,5,0; CamD, CamQ and CamX go on from what `state` holds.  Does not close
// the controller.
ConsoleEnd run_console(InputReader& in, std::FILE* out, usb_dev_handle* udev, ConsoleState& state);

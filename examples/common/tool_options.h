// SPDX-License-Identifier: MIT
// The command line every tool shares: --help, -h, --version, --list,
// --serial SERIAL, --device N and, for the flash tools, --force before the
// file name.  Any other argument that begins with "-" (a lone "-" aside) is
// an unknown option and a usage error; "--" ends the options.  Arguments
// that are no option keep their old meaning: the tools without operands
// ignore them, the flash tools take them as the image file name.
#pragma once

#include "controller_choice.h"

#include <string>
#include <vector>

// What a tool takes on its command line besides the options.
enum class ToolOperands {
    None,         // nothing: other arguments are ignored
    FirmwareFile, // one image file name, after the options; --force is an option
};

// What the option parser and the help text need to know of one tool.
struct ToolInfo {
    const char* name;       // program name, as messages and --version show it
    const char* purpose;    // what the tool does, for --help; ends in a line feed
    ToolOperands operands;  // what follows the options
    const char* force_help; // --help's text for --force (FirmwareFile only), or null
};

enum class ToolAction {
    Run,        // go on with the tool's work
    Help,       // --help or -h
    Version,    // --version
    List,       // --list
    UsageError, // an unknown or malformed option; `problem` says which
};

struct ToolOptions {
    ToolAction action = ToolAction::Run;
    ControllerChoice controller;    // --serial or --device, or entry 0
    bool force = false;             // --force (flash tools)
    std::vector<const char*> files; // the flash tools' file names, one expected
    std::string problem;            // UsageError: what is wrong, for the message
};

// Reads the command line from left to right.  The first --help, -h,
// --version or --list ends the reading and decides the action, as does the
// first usage error before it: an unknown option, --serial or --device
// without a value, given twice or both given, or a --device value that is not
// a decimal number.  --serial and --device take the next argument, or the
// text after "=".  In the flash tools options stand before the file name:
// the first argument that is no option, and every argument after "--" or
// after the first file name, is a file name.
ToolOptions parse_tool_options(int argc, char** argv, const ToolInfo& tool);

// Carries out an action other than run: prints the help text or the version
// (no library call), lists the attached controllers (discovery only), or
// prints "TOOL: PROBLEM", an empty line and the help text.  Everything goes
// to standard output.  Returns the tool's exit status, 0.
int run_tool_action(const ToolOptions& options, const ToolInfo& tool);

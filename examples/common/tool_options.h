// SPDX-License-Identifier: MIT
// The command line every tool shares: --help, -h, --version, --list,
// --serial SERIAL and, for the flash tools, --force before the file name.
// Only these exact arguments are options.  Every other argument keeps its
// old meaning: the tools without operands ignore it, the flash tools take it
// as the image file name.
#pragma once

#include "controller_choice.h"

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
    UsageError, // a malformed option; `problem` says which
};

struct ToolOptions {
    ToolAction action = ToolAction::Run;
    ControllerChoice controller;    // --serial, or entry 0
    bool force = false;             // --force (flash tools)
    std::vector<const char*> files; // the flash tools' file names, one expected
    const char* problem = nullptr;  // UsageError: what is wrong, for the message
};

// Reads the command line.  The first --help, -h, --version or --list ends
// the reading and decides the action.  In the flash tools options stand
// before the file name: the first argument that is no option and everything
// after it are file names.  --serial takes the next argument (or the text
// after "--serial="); without one, or given twice, it is a usage error.
ToolOptions parse_tool_options(int argc, char** argv, const ToolInfo& tool);

// Carries out an action other than run: prints the help text or the version
// (no library call), lists the attached controllers (discovery only), or
// prints the problem and the help text.  Everything goes to standard output.
// Returns the tool's exit status, 0.
int run_tool_action(const ToolOptions& options, const ToolInfo& tool);

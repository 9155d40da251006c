// SPDX-License-Identifier: MIT
// The command line every tool shares: --help, -h, --version, --list,
// --serial SERIAL, --device N and, for the flash tools, --force before the
// file name.  Any other argument that begins with "-" (a lone "-" aside) is
// an unknown option and a usage error; "--" ends the options.  Arguments
// that are no option keep their old meaning: the tools without operands
// ignore them, the flash tools take them as the image file name.
#pragma once

#include "controller_choice.h"
#include "tool_option_table.h"

#include <string>
#include <vector>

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
    // The flash tools: the first argument after the file name that is one of
    // the tool's options, read as a second file name all the same; null when
    // there is none or when "--" ended the options.  start_tool names it.
    const OptionRow* option_after_file = nullptr;
};

// Reads the command line from left to right, with the options of
// tool_option_table.h.  The first --help, -h,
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

// The opening of every tool's main: arranges the check of standard output
// (watch_standard_output), reads the command line and, for any action but a
// run, carries it out and ends the program (exit status 0).  In the flash
// tools an option after the file name is also named on standard error, as
// no option.  Returns the options of a run.
ToolOptions start_tool(int argc, char** argv, const ToolInfo& tool);

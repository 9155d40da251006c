// SPDX-License-Identifier: MIT
// The options every tool shares, as one table: the option parser reads it,
// --help prints it and the man pages' OPTIONS section is made from it
// (tool_man_options, at build time).  Nothing here calls the controller
// library.
#pragma once

#include <controller_kinds.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// What a tool takes on its command line besides the options.
enum class ToolOperands {
    None,         // nothing: other arguments are ignored
    FirmwareFile, // one image file name, after the options; --force is an option
};

// What the option parser, the help text and the man page need to know of one
// tool (tools.h holds the five).  Its texts may name the facts of its kind
// of controller as {NAME}, {BUS}, {BLOCKS} and {BYTES} (kind_text).
struct ToolInfo {
    const char* name;                   // program name, as messages and --version show it
    const char* purpose;                // what the tool does, for --help: one paragraph
    ToolOperands operands;              // what follows the options
    const char* force_help;             // --help's text for --force (FirmwareFile only), or null
    const char* force_man;              // the man page's text for --force (roff), or null
    const crlink::ControllerKind* kind; // the kind the tool drives, or null
};

enum class OptionKind { Serial, Device, Force, List, Help, Version };

// One option.  --help's text is one paragraph, which --help fills to its
// column; the man page's text has its lines joined by line feeds, with no
// line feed at its end.
struct OptionRow {
    OptionKind kind;
    const char* name;       // "--serial"
    const char* short_name; // "-h", or null
    const char* value;      // the value it takes ("SERIAL": --serial SERIAL or
                            // --serial=SERIAL), or null
    bool firmware_file;     // an option only of the tools that take a firmware file
    const char* help;       // --help's text; null: the tool's (--force)
    const char* man;        // the man page's text (roff); null: the tool's (--force)
};

// The options, in the order --help and the man page show them.
std::span<const OptionRow> option_rows();

// Whether `tool` has the option of `row`.
bool tool_has_option(const ToolInfo& tool, const OptionRow& row);

// The row whose option `arg` is ("--serial=X" is --serial's) among the
// options of `tool`, or null.
const OptionRow* find_option(const ToolInfo& tool, std::string_view arg);

// `text` with the facts of `kind` in place of {NAME} (its name), {BUS}
// (CAMAC or VME), {BLOCKS} (the flash blocks an upgrade programs) and
// {BYTES} (their bytes); a null kind leaves the text as it is.
std::string kind_text(std::string_view text, const crlink::ControllerKind* kind);

// `text`'s words, filled into lines of at most `width` characters (a longer
// word stands alone), joined by line feeds, with no line feed at the end.
std::string filled(std::string_view text, std::size_t width);

// --help's text: usage, purpose, then the options of `tool`.
void print_help(const ToolInfo& tool, std::FILE* out);

// The man page's OPTIONS section of `tool`, from ".SH OPTIONS" to its last
// line feed; `lab` for a build on the maker's library, whose --version
// names that library.
std::string man_options(const ToolInfo& tool, bool lab);

// SPDX-License-Identifier: MIT
#include "tool_option_table.h"

#include <crlink_limits.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <string>
#include <utility>

namespace {

// clang-format off
constexpr std::array kRows{
    OptionRow{
        .kind = OptionKind::Serial, .name = "--serial", .short_name = nullptr, .value = "SERIAL",
        .firmware_file = false,
        .help = "open the controller whose serial is SERIAL instead of device-table entry 0 "
                "(see --list)",
        .man = "Open the controller whose serial is\n"
               ".I serial\n"
               "instead of entry 0 of the controller library's device table; the other\n"
               "controllers are not touched.\n"
               "Given more than once, or without a value, it is a usage error.\n"
               "When more than one attached controller has that serial, nothing is opened:\n"
               "pick one of them with\n"
               ".BR \\-\\-device .",
    },
    OptionRow{
        .kind = OptionKind::Device, .name = "--device", .short_name = nullptr, .value = "N",
        .firmware_file = false,
        .help = "open device-table entry N, the index that --list shows",
        .man = "Open entry\n"
               ".I n\n"
               "of the device table, the index that\n"
               ".B \\-\\-list\n"
               "shows, instead of entry 0; the other controllers are not touched.\n"
               ".I n\n"
               "is a decimal number.\n"
               "Given more than once, without a value, with anything but a number, or\n"
               "together with\n"
               ".BR \\-\\-serial ,\n"
               "it is a usage error.",
    },
    OptionRow{
        .kind = OptionKind::Force, .name = "--force", .short_name = nullptr, .value = nullptr,
        .firmware_file = true,
        .help = nullptr,
        .man = nullptr,
    },
    OptionRow{
        .kind = OptionKind::List, .name = "--list", .short_name = nullptr, .value = nullptr,
        .firmware_file = false,
        .help = "list the attached controllers, index and serial, and exit",
        .man = "List the attached controllers, one line each: the device-table index and the\n"
               "serial, such as\n"
               ".RB \\(dq \"0  CC0001\" \\(dq,\n"
               "or\n"
               ".B No controller attached\n"
               "when there is none.\n"
               "No controller is opened.",
    },
    OptionRow{
        .kind = OptionKind::Help, .name = "--help", .short_name = "-h", .value = nullptr,
        .firmware_file = false,
        .help = "print this help and exit",
        .man = "Print a short help text and exit.",
    },
    OptionRow{
        .kind = OptionKind::Version, .name = "--version", .short_name = nullptr, .value = nullptr,
        .firmware_file = false,
        .help = "print the version and the controller library, and exit",
        // Followed by an example of what it prints (version_example).
        .man = "Print the version and the controller library the tool was built against,\n"
               ".B the emulation\n"
               "or the path of the maker's library, and exit, such as",
    },
};

// What follows the options, for each kind of operands: the usage line, the
// end of --help and the end of the man page's OPTIONS section.
struct OperandsText {
    // Printed directly after the tool's name, so it starts with its own blank.
    const char* usage;
    // Written by fputs, which adds no line feed, so the text brings its own.
    const char* help_end;
    // Completes the sentence that kManRules leaves open at "(a lone", so it must start with the
    // hyphen as a roff request line.
    const char* man_end;
};

// The start of the man page's rules on options, which every tool shares.
constexpr const char* kManRules =
    ".PP\n"
    "The first of\n"
    ".BR \\-\\-help \", \" \\-h \", \" \\-\\-version \" and \" \\-\\-list\n"
    "decides what the tool does; none of them makes a controller library call\n"
    "other than the discovery of\n"
    ".BR \\-\\-list ,\n"
    "and none touches a file.\n"
    "They, and a usage error (the problem, then the help text), print on standard\n"
    "output and end with exit status 0.\n"
    "Only these exact arguments are options.\n"
    "Any other argument that begins with\n"
    ".B \\-\n"
    "(a lone\n";

// These tools have no --force in the usage line, in step with tool_has_option, which denies them
// the rows marked firmware_file.
constexpr OperandsText kNoOperands{
    .usage = " [--serial SERIAL | --device N]",
    .help_end = "Other arguments that do not begin with - are ignored.\n",
    .man_end = ".B \\-\n"
               "aside) is an unknown option: a usage error, and nothing else is done.\n"
               ".B \\-\\-\n"
               "ends the options.\n"
               "Arguments that are no option are ignored, and so is everything after\n"
               ".BR \\-\\- .\n",
};

// The "--" line of help_end is no table row, so it is padded by hand: 2 blanks, "--" and 15 blanks
// put its text in column 19, where print_help_row puts the others.
constexpr OperandsText kFirmwareFile{
    .usage = " [--force] [--serial SERIAL | --device N] FIRMWARE_FILE",
    .help_end = "  --               end the options, for a FIRMWARE_FILE that begins with -\n",
    .man_end = ".BR \\- ,\n"
               "which is a file name, aside) is an unknown option: a usage error, and nothing\n"
               "else is done.\n"
               "Options stand before\n"
               ".IR firmware-file ;\n"
               "the first other argument is the file name, and any argument after it counts\n"
               "as a second file name.\n"
               ".B \\-\\-\n"
               "ends the options: the argument after it is the file name, even one that\n"
               "begins with\n"
               ".BR \\- .\n",
};
// clang-format on

const OperandsText& operands_text(const ToolInfo& tool) {
    // Any kind of operands but FirmwareFile gets the texts of kNoOperands, so a new ToolOperands
    // value needs a case of its own here.
    return tool.operands == ToolOperands::FirmwareFile ? kFirmwareFile : kNoOperands;
}

// --help's lines are at most this long; an option's text begins in this
// column, after its names.
constexpr std::size_t kHelpWidth = 79;
constexpr int kHelpNamesWidth = 17;
constexpr std::size_t kHelpTextColumn = 2 + kHelpNamesWidth;

std::string help_text(const ToolInfo& tool, const OptionRow& row) {
    const char* text = row.kind == OptionKind::Force ? tool.force_help : row.help;
    return text == nullptr ? "" : kind_text(text, tool.kind);
}

std::string man_text(const ToolInfo& tool, const OptionRow& row) {
    const char* text = row.kind == OptionKind::Force ? tool.force_man : row.man;
    return text == nullptr ? "" : kind_text(text, tool.kind);
}

// --help's line for the row: its names and value, then its text, each
// further line of the text under the first.
void print_help_row(const ToolInfo& tool, const OptionRow& row, std::FILE* out) {
    std::string names = row.short_name != nullptr ? std::string(row.short_name) + ", " : "";
    names += row.name;
    if (row.value != nullptr) {
        names += std::string(" ") + row.value;
    }
    const std::string lines = filled(help_text(tool, row), kHelpWidth - kHelpTextColumn);
    std::string_view text = lines;
    std::fprintf(out, "  %-*s", kHelpNamesWidth, names.c_str());
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        std::fprintf(out, "%.*s\n%*s", static_cast<int>(end), text.data(),
                     static_cast<int>(kHelpTextColumn), "");
        text.remove_prefix(end + 1);
    }
    std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// An option's name as roff writes it: each hyphen a minus sign.
std::string roff_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // roff may set a plain "-" as a typographic hyphen, which can't be searched for or pasted
        // into a shell as an option; "\-" avoids that. "--list" becomes "\-\-list".
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The man page's tag line of the row: ".BI \-\-serial " serial\fR, "
// \-\-serial= serial", ".BR \-h ", " \-\-help" or ".B \-\-list".
std::string man_heading(const OptionRow& row) {
    const std::string name = roff_name(row.name);
    // The value is looked at before the short name, so a row with both would lose its short name
    // in the heading. No row of the table has both.
    if (row.value != nullptr) {
        const std::string value = lower(row.value);
        // .BI sets its arguments in turn bold and italic and joins them without blanks, which is
        // why the blanks stand inside the quotes. "\fR" puts the comma back in roman type.
        return ".BI " + name + " \" " + value + "\\fR, \" " + name + "= " + value;
    }
    if (row.short_name != nullptr) {
        return ".BR " + roff_name(row.short_name) + " \", \" " + name;
    }
    return ".B " + name;
}

// What --version prints, as the man page shows it.
std::string version_example(const ToolInfo& tool, bool lab) {
    // This copies the layout of print_version in tool_options.cpp by hand, so the two change
    // together. ".nf" keeps the line breaks as they stand, and ".fi" and ".RE" undo the two
    // requests at the start.
    return std::string(".RS\n.nf\n") + tool.name + " \\fIversion\\fP\n" +
           (lab ? "controller library: \\fIpath\\fP (CRLINK_EMULATE selects the emulation)\n"
                : "controller library: the emulation\n") +
           ".fi\n.RE\n";
}

} // namespace

std::string kind_text(std::string_view text, const crlink::ControllerKind* kind) {
    if (kind == nullptr) {
        return std::string(text);
    }
    const std::pair<std::string_view, std::string> facts[] = {
        {"{NAME}", kind->name},
        {"{BUS}", crlink::bus_name(kind->bus)},
        {"{BLOCKS}", std::to_string(kind->flash_blocks)},
        {"{BYTES}", std::to_string(kind->flash_blocks * crlink::kFlashBlockBytes)},
    };
    std::string out;
    while (!text.empty()) {
        const auto fact = std::find_if(std::begin(facts), std::end(facts),
                                       [&](const auto& f) { return text.starts_with(f.first); });
        if (fact == std::end(facts)) {
            out += text.front();
            text.remove_prefix(1);
        } else {
            out += fact->second;
            text.remove_prefix(fact->first.size());
        }
    }
    return out;
}

std::string filled(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0; // characters on the line so far
    while (true) {
        const std::size_t start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(start);
        const std::string_view word = text.substr(0, text.find_first_of(" \n"));
        text.remove_prefix(word.size());
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
}

std::span<const OptionRow> option_rows() {
    // The rows are constants with static lifetime, so the span stays valid for the whole run.
    return kRows;
}

bool tool_has_option(const ToolInfo& tool, const OptionRow& row) {
    // A row without the firmware_file mark belongs to every tool. The parser, --help and the man
    // page all ask here, so they agree on which options a tool has.
    return !row.firmware_file || tool.operands == ToolOperands::FirmwareFile;
}

// Names match whole, without abbreviations: "--ser" finds nothing. The pointer returned leads into
// the constant table and may be kept.
const OptionRow* find_option(const ToolInfo& tool, std::string_view arg) {
    for (const OptionRow& row : kRows) {
        if (!tool_has_option(tool, row)) {
            continue;
        }
        const std::string_view name = row.name;
        // The "=" form counts only for rows that take a value, so "--list=x" is no option. The
        // size is compared before the character after the name is read; in "--serialX" that
        // character is "X", so it does not match.
        if (arg == name || (row.short_name != nullptr && arg == row.short_name) ||
            (row.value != nullptr && arg.size() > name.size() && arg.starts_with(name) &&
             arg[name.size()] == '=')) {
            return &row;
        }
    }
    return nullptr;
}

void print_help(const ToolInfo& tool, std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s%s\n"
                 "       %s --list | --help | --version\n"
                 "%s\n"
                 "Options:\n",
                 tool.name, operands_text(tool).usage, tool.name,
                 (filled(kind_text(tool.purpose, tool.kind), kHelpWidth) + "\n").c_str());
    for (const OptionRow& row : kRows) {
        if (tool_has_option(tool, row) && !help_text(tool, row).empty()) {
            print_help_row(tool, row, out);
        }
    }
    std::fputs(operands_text(tool).help_end, out);
}

std::string man_options(const ToolInfo& tool, bool lab) {
    std::string out = ".SH OPTIONS\n";
    for (const OptionRow& row : kRows) {
        if (!tool_has_option(tool, row) || man_text(tool, row).empty()) {
            continue;
        }
        out += ".TP\n" + man_heading(row) + "\n" + man_text(tool, row) + "\n";
        if (row.kind == OptionKind::Version) {
            out += version_example(tool, lab);
        }
    }
    return out + kManRules + operands_text(tool).man_end;
}

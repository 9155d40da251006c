// SPDX-License-Identifier: MIT
#include "tool_options.h"

#include "controller_list.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kSerialEquals = "--serial=";

ToolOptions usage_error(ToolOptions options, const char* problem) {
    options.action = ToolAction::UsageError;
    options.problem = problem;
    return options;
}

bool takes_file(const ToolInfo& tool) {
    return tool.operands == ToolOperands::FirmwareFile;
}

void print_help(const ToolInfo& tool) {
    const char* operands =
        takes_file(tool) ? " [--force] [--serial SERIAL] FIRMWARE_FILE" : " [--serial SERIAL]";
    std::printf("Usage: %s%s\n"
                "       %s --list | --help | --version\n"
                "%s\n"
                "Options:\n"
                "  --serial SERIAL  open the controller whose serial is SERIAL instead of\n"
                "                   device-table entry 0 (see --list)\n",
                tool.name, operands, tool.name, tool.purpose);
    if (takes_file(tool) && tool.force_help != nullptr) {
        std::printf("%s", tool.force_help);
    }
    std::printf("  --list           list the attached controllers, index and serial, and exit\n"
                "  -h, --help       print this help and exit\n"
                "  --version        print the version and the controller library, and exit\n");
    if (!takes_file(tool)) {
        std::printf("Other arguments are ignored.\n");
    }
}

void print_version(const ToolInfo& tool) {
    std::printf("%s %s\ncontroller library: %s\n", tool.name, CRLINK_TOOLS_VERSION,
                CRLINK_LIBRARY_NAME);
}

} // namespace

ToolOptions parse_tool_options(int argc, char** argv, const ToolInfo& tool) {
    ToolOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options.files.empty()) {
            options.files.push_back(argv[i]);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.action = ToolAction::Help;
            return options;
        }
        if (arg == "--version") {
            options.action = ToolAction::Version;
            return options;
        }
        if (arg == "--list") {
            options.action = ToolAction::List;
            return options;
        }
        if (arg == "--serial" || arg.starts_with(kSerialEquals)) {
            const char* serial = nullptr;
            if (arg != "--serial") {
                serial = argv[i] + kSerialEquals.size();
            } else if (i + 1 < argc) {
                serial = argv[++i];
            }
            // No controller has an empty serial: "--serial=" is a slip, not a choice.
            if (serial == nullptr || serial[0] == '\0') {
                return usage_error(options, "option --serial needs a serial");
            }
            if (options.controller.serial != nullptr) {
                return usage_error(options, "option --serial given more than once");
            }
            options.controller.serial = serial;
            continue;
        }
        if (!takes_file(tool)) {
            continue; // any other argument is ignored
        }
        if (arg == "--force") {
            options.force = true;
            continue;
        }
        options.files.push_back(argv[i]);
    }
    return options;
}

int run_tool_action(const ToolOptions& options, const ToolInfo& tool) {
    switch (options.action) {
    case ToolAction::Help:
        print_help(tool);
        break;
    case ToolAction::Version:
        print_version(tool);
        break;
    case ToolAction::List:
        list_controllers();
        break;
    case ToolAction::UsageError:
        std::printf("%s: %s\n\n", tool.name, options.problem);
        print_help(tool);
        break;
    case ToolAction::Run:
        break;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "tool_options.h"

#include "controller_list.h"
#include "output_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace {

bool takes_file(const ToolInfo& tool) {
    return tool.operands == ToolOperands::FirmwareFile;
}

// An argument that asks to be read as an option.  A lone "-" does not: it
// is an ordinary argument, such as a file name.
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// Whether the options end at `arg`: at "--" in every tool, and in the flash
// tools also at the first argument that is no option, the file name.  The
// other tools ignore such an argument and read on.
bool ends_options(const ToolInfo& tool, std::string_view arg) {
    return arg == "--" || (takes_file(tool) && !looks_like_option(arg));
}

bool is_decimal_number(std::string_view text) {
    // The empty text is tested separately because the search would find no wrong character in it.
    // Only the digits are checked, not the range: "0012" passes, "-1" and "+1" do not.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value of the option at argv[*i]: the text after its "=" ("--serial=S"),
// or else the next argument, which *i then moves past; empty when none
// follows.  An option's name holds no "=", so the first one starts the value.
const char* option_value(int argc, char** argv, int* i) {
    if (const char* equals = std::strchr(argv[*i], '=')) {
        return equals + 1;
    }
    return *i + 1 < argc ? argv[++*i] : "";
}

// What is wrong with `serial` as the value of --serial, after the choice so
// far; empty when nothing is.
std::string serial_problem(const char* serial, const ControllerChoice& chosen) {
    // No controller has an empty serial: "--serial=" is a slip, not a choice.
    if (*serial == '\0') {
        return "option --serial needs a serial";
    }
    if (chosen.serial != nullptr) {
        return "option --serial given more than once";
    }
    if (chosen.device != nullptr) {
        return "options --serial and --device cannot be used together";
    }
    return {};
}

// What is wrong with `device` as the value of --device, after the choice so
// far; empty when nothing is.
std::string device_problem(const char* device, const ControllerChoice& chosen) {
    if (*device == '\0') {
        return "option --device needs an entry index (see --list)";
    }
    if (!is_decimal_number(device)) {
        return std::string("option --device needs a number, not ") + device;
    }
    if (chosen.device != nullptr) {
        return "option --device given more than once";
    }
    if (chosen.serial != nullptr) {
        return "options --serial and --device cannot be used together";
    }
    return {};
}

void set_usage_error(ToolOptions& options, std::string problem) {
    options.action = ToolAction::UsageError;
    options.problem = std::move(problem);
}

// Reads the option at argv[*i] into `options`, and its value, which may be
// the next argument (*i then moves past it).  An unknown option, a bad value
// and --help, -h, --version and --list each set options.action, which ends
// the reading.
void read_option(const ToolInfo& tool, int argc, char** argv, int* i, ToolOptions& options) {
    const OptionRow* option = find_option(tool, argv[*i]);
    if (option == nullptr) {
        set_usage_error(options, std::string("unknown option ") + argv[*i]);
        return;
    }
    switch (option->kind) {
    case OptionKind::Help:
        options.action = ToolAction::Help;
        return;
    case OptionKind::Version:
        options.action = ToolAction::Version;
        return;
    case OptionKind::List:
        options.action = ToolAction::List;
        return;
    case OptionKind::Force:
        options.force = true;
        return;
    case OptionKind::Serial: {
        const char* serial = option_value(argc, argv, i);
        std::string problem = serial_problem(serial, options.controller);
        if (!problem.empty()) {
            set_usage_error(options, std::move(problem));
            return;
        }
        options.controller.serial = serial;
        return;
    }
    case OptionKind::Device: {
        const char* device = option_value(argc, argv, i);
        std::string problem = device_problem(device, options.controller);
        if (!problem.empty()) {
            set_usage_error(options, std::move(problem));
            return;
        }
        options.controller.device = device;
        return;
    }
    }
}

// The first of `later_files`, the arguments after a flash tool's file name,
// that is one of the tool's options.
const OptionRow* first_option_among(const ToolInfo& tool,
                                    std::span<const char* const> later_files) {
    for (const char* arg : later_files) {
        if (const OptionRow* option = find_option(tool, arg)) {
            return option;
        }
    }
    return nullptr;
}

void print_version(const ToolInfo& tool) {
    std::printf("%s %s\ncontroller library: %s\n", tool.name, CRLINK_TOOLS_VERSION,
                CRLINK_LIBRARY_NAME);
}

} // namespace

ToolOptions parse_tool_options(int argc, char** argv, const ToolInfo& tool) {
    ToolOptions options;
    // The options come first; a tool without a file name skips an argument
    // that is no option and reads on.
    int i = 1;
    for (; i < argc && !ends_options(tool, argv[i]); ++i) {
        if (looks_like_option(argv[i])) {
            read_option(tool, argc, argv, &i, options);
            if (options.action != ToolAction::Run) {
                return options;
            }
        }
    }
    if (!takes_file(tool)) {
        return options; // what follows "--" is ignored
    }
    // The rest are file names: one is expected, and an option among those
    // after it is named as misplaced, unless "--" came first.
    const bool after_double_dash = i < argc && std::string_view(argv[i]) == "--";
    options.files.assign(argv + i + (after_double_dash ? 1 : 0), argv + argc);
    if (!after_double_dash && options.files.size() > 1) {
        options.option_after_file = first_option_among(tool, std::span(options.files).subspan(1));
    }
    return options;
}

int run_tool_action(const ToolOptions& options, const ToolInfo& tool) {
    switch (options.action) {
    case ToolAction::Help:
        print_help(tool, stdout);
        break;
    case ToolAction::Version:
        print_version(tool);
        break;
    case ToolAction::List:
        list_controllers();
        break;
    case ToolAction::UsageError:
        std::printf("%s: %s\n\n", tool.name, options.problem.c_str());
        print_help(tool, stdout);
        break;
    case ToolAction::Run:
        break;
    }
    return 0;
}

ToolOptions start_tool(int argc, char** argv, const ToolInfo& tool) {
    // Registered before anything is printed, since std::exit below runs the atexit handlers; help
    // and version output is thus checked too.
    watch_standard_output(tool.name);
    ToolOptions options = parse_tool_options(argc, argv, tool);
    if (options.action != ToolAction::Run) {
        std::exit(run_tool_action(options, tool));
    }
    // This is a notice only, and the run goes on. A --force after the file name has not set
    // `force`; it stands in `files` as a second name.
    if (options.option_after_file != nullptr) {
        std::fprintf(stderr,
                     "%s: options go before the file name; %s after it is read as a second "
                     "file name\n",
                     tool.name, options.option_after_file->name);
    }
    return options;
}

// SPDX-License-Identifier: MIT
#include "tool_options.h"

#include "controller_list.h"
#include "output_check.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Works on its own copy of what was read so far. The parser returns the result at once, so the
// first error is the one reported.
ToolOptions usage_error(ToolOptions options, std::string problem) {
    options.action = ToolAction::UsageError;
    options.problem = std::move(problem);
    return options;
}

bool takes_file(const ToolInfo& tool) {
    return tool.operands == ToolOperands::FirmwareFile;
}

// An argument that asks to be read as an option.  A lone "-" does not: it
// is an ordinary argument, such as a file name.
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-';
}

bool is_decimal_number(std::string_view text) {
    // The empty text is tested separately because the search would find no wrong character in it.
    // Only the digits are checked, not the range: "0012" passes, "-1" and "+1" do not.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value of option `name` ("--serial") at argv[*i]: the text after
// "NAME=", or the next argument, which *i then moves past.  Nothing when
// argv[*i] is not that option; an empty value when none follows.
std::optional<const char*> option_value(std::string_view name, int argc, char** argv, int* i) {
    const std::string_view arg = argv[*i];
    if (arg == name) {
        // The next argument is the value whatever it looks like: "--serial --list" asks for the
        // serial "--list" and lists nothing.
        return *i + 1 < argc ? argv[++*i] : "";
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        // Points into argv itself, just past the "=", so nothing is copied: "--serial=X" gives
        // "X".
        return argv[*i] + name.size() + 1;
    }
    return std::nullopt;
}

void print_version(const ToolInfo& tool) {
    std::printf("%s %s\ncontroller library: %s\n", tool.name, CRLINK_TOOLS_VERSION,
                CRLINK_LIBRARY_NAME);
}

} // namespace

// One pass over argv, in which each return inside the loop leaves the later arguments unread:
// "--help --bogus" asks for help, "--bogus --help" is a usage error.
ToolOptions parse_tool_options(int argc, char** argv, const ToolInfo& tool) {
    ToolOptions options;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // In the tools without operands `files` stays empty, so options are still recognised after
        // an ignored argument: "x --list" lists.
        if (options_ended || !options.files.empty() || !looks_like_option(arg)) {
            // The flash tools take it as a file name; the others ignore it.
            if (takes_file(tool)) {
                // Only a known option is noted, and only the first; "--foo" leaves the pointer
                // null. A "--" after the file name is itself stored as a file name and does not
                // set options_ended.
                if (!options_ended && !options.files.empty() &&
                    options.option_after_file == nullptr) {
                    options.option_after_file = find_option(tool, arg);
                }
                options.files.push_back(argv[i]);
            }
            continue;
        }
        // Tested before the lookup, because "--" has no row in the table and would be reported as
        // unknown.
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const OptionRow* option = find_option(tool, arg);
        if (option == nullptr) {
            return usage_error(options, std::string("unknown option ") + argv[i]);
        }
        switch (option->kind) {
        case OptionKind::Help:
            options.action = ToolAction::Help;
            return options;
        case OptionKind::Version:
            options.action = ToolAction::Version;
            return options;
        case OptionKind::List:
            options.action = ToolAction::List;
            return options;
        case OptionKind::Force:
            options.force = true;
            break;
        case OptionKind::Serial: {
            // The optional is never empty here: find_option matched this argument by the same two
            // forms, and the row has no short name, which option_value would not know. Passing &i
            // lets the loop skip a value that is an argument of its own.
            const char* serial = *option_value(option->name, argc, argv, &i);
            // No controller has an empty serial: "--serial=" is a slip, not a choice.
            if (*serial == '\0') {
                return usage_error(options, "option --serial needs a serial");
            }
            if (options.controller.serial != nullptr) {
                return usage_error(options, "option --serial given more than once");
            }
            options.controller.serial = serial;
            break;
        }
        case OptionKind::Device: {
            const char* device = *option_value(option->name, argc, argv, &i);
            // Comes before the number test, which also refuses an empty text, so that a missing
            // value gets its own message.
            if (*device == '\0') {
                return usage_error(options, "option --device needs an entry index (see --list)");
            }
            if (!is_decimal_number(device)) {
                return usage_error(options,
                                   std::string("option --device needs a number, not ") + device);
            }
            if (options.controller.device != nullptr) {
                return usage_error(options, "option --device given more than once");
            }
            // Kept as text; whether the table has such an entry is not decided here.
            options.controller.device = device;
            break;
        }
        }
        // Checked after each option, so the second of the two ends the reading, even with a --help
        // behind it.
        if (options.controller.serial != nullptr && options.controller.device != nullptr) {
            return usage_error(options, "options --serial and --device cannot be used together");
        }
    }
    // The action is still Run. The number of file names is not checked: none or several come back
    // just the same.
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

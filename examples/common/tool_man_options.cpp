// SPDX-License-Identifier: MIT
// tool_man_options TOOL emulated|lab PAGE_IN PAGE_OUT: writes PAGE_OUT, the
// man page PAGE_IN of TOOL with its line "@CRLINK_MAN_OPTIONS@" replaced by
// the OPTIONS section made from the options table; "lab" for a build on the
// maker's library.  Run at build time, so that the man pages' options are
// always those that the tools' --help shows.
#include "tool_option_table.h"
#include "tools.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 5 ||
        (std::string_view(argv[2]) != "emulated" && std::string_view(argv[2]) != "lab")) {
        std::fprintf(stderr, "usage: tool_man_options TOOL emulated|lab PAGE_IN PAGE_OUT\n");
        return 2;
    }
    const ToolInfo* tool = nullptr;
    for (const ToolInfo* t : kTools) {
        if (std::string_view(t->name) == argv[1]) {
            tool = t;
        }
    }
    if (tool == nullptr) {
        std::fprintf(stderr, "tool_man_options: no tool %s in tools.h\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string marker = "\n@CRLINK_MAN_OPTIONS@\n";
    const std::size_t at = page.find(marker);
    if (!in || at == std::string::npos || page.find(marker, at + 1) != std::string::npos) {
        std::fprintf(stderr,
                     "tool_man_options: %s: not read, or not one line @CRLINK_MAN_OPTIONS@\n",
                     argv[3]);
        return 1;
    }
    const std::string out = page.substr(0, at + 1) +
                            man_options(*tool, std::string_view(argv[2]) == "lab") +
                            page.substr(at + marker.size());
    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "tool_man_options: %s: not written\n", argv[4]);
        return 1;
    }
    return 0;
}

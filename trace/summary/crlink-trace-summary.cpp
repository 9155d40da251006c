// SPDX-License-Identifier: MIT
// crlink-trace-summary: summarises a controller library call trace
// (CRLINK_TRACE) on standard output.
//
// Usage: crlink-trace-summary [TRACE]   (standard input when TRACE is absent or -)
#include "trace_summary.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Reads one trace from a named file or standard input, prints its summary and reports the outcome
// as exit status: 0 when no line was bad, 1 when the trace could not be read or had bad lines, 2
// for wrong usage.
constexpr char kUsage[] =
    "usage: crlink-trace-summary [TRACE]\n"
    "Summarises a CRLINK_TRACE file (standard input when TRACE is absent or -).\n";

#ifdef CRLINK_TOOLS_VERSION
constexpr char kVersion[] = CRLINK_TOOLS_VERSION;
#else
constexpr char kVersion[] = "unknown";
#endif

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("crlink-trace-summary %s\n", kVersion);
        return 0;
    }
    // A lone "-" has size 1 and passes as standard input, while "-x" is refused as an unknown
    // option.
    if (argc > 2 || (first.size() > 1 && first[0] == '-')) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    crlink::trace::LineReader reader;
    if (first.empty() || first == "-") {
        reader.use_fd(STDIN_FILENO);
    } else if (std::string error; !reader.open(first, error)) {
        std::fprintf(stderr, "crlink-trace-summary: cannot read %s: %s\n", first.c_str(),
                     error.c_str());
        return 1;
    }
    // Has to precede the first output through std::cout.
    std::ios::sync_with_stdio(false);
    const std::size_t bad = crlink::trace::summarise(reader, std::cout);
    std::cout.flush();
    // A read error just ends the loop in summarise(), so it is checked afterwards; the lines read
    // before it are still summarised.
    if (reader.error() != 0) {
        std::fprintf(stderr, "crlink-trace-summary: cannot read %s: %s\n",
                     first.empty() ? "-" : first.c_str(), std::strerror(reader.error()));
        return 1;
    }
    return bad == 0 ? 0 : 1;
}

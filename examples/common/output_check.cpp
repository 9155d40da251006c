// SPDX-License-Identifier: MIT
#include "output_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* watched_tool = "";

void check_standard_output() {
    check_output_stream(stdout, watched_tool, stderr);
}

} // namespace

bool check_output_stream(std::FILE* stream, const char* tool, std::FILE* report) {
    errno = 0;
    bool lost = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    int reason = errno;
    if (std::fclose(stream) != 0 && !lost) {
        lost = true;
        reason = errno;
    }
    if (lost) {
        // A write that failed earlier may have left nothing to flush now, and
        // with it no reason.
        std::fprintf(report, "%s: standard output: %s\n", tool,
                     std::strerror(reason != 0 ? reason : EIO));
    }
    return !lost;
}

void watch_standard_output(const char* tool) {
    watched_tool = tool;
    std::atexit(check_standard_output);
}

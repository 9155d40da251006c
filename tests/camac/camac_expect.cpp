// SPDX-License-Identifier: MIT
#include "camac_expect.h"

namespace camac {

// Builds the list of calls a start-up makes, cuts a prefix of that length off a run's trace, and
// runs a tool on the emulated crate. The list and kStartupCallCount must change together: 9 fixed
// calls plus 100001 writes (0 to 100000) make 100010.
const std::vector<std::string>& startup_calls() {
    static const std::vector<std::string> kCalls = [] {
        std::vector<std::string> c = {
            "crlink_devices_find",
            "crlink_device_open 0",
            "CAMAC_Z",
            "CAMAC_I 1",
            "CAMAC_write 1 0 16 11184810",
            "CAMAC_read 1 0 0",
            "CAMAC_C",
            "CAMAC_I 0",
            "CAMAC_Z",
        };
        for (int i = 0; i <= 100000; ++i) {
            c.push_back("CAMAC_write 1 0 16 " + std::to_string(i));
        }
        return c;
    }();
    return kCalls;
}

std::vector<std::string> calls_after_startup(const crtest::RunResult& r) {
    std::vector<std::string> all = crtest::calls(r);
    // Keeps the iterator below from passing the end. The prefix is dropped by count alone, without
    // comparing it to startup_calls().
    if (all.size() < kStartupCallCount) {
        return {};
    }
    return {all.begin() + kStartupCallCount, all.end()};
}

crtest::RunResult run_on_korven(const char* tool, const std::string& input,
                                const std::string& faults, const std::filesystem::path& cwd) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    // With no faults, the variable is left out of opts.env rather than set to an empty string.
    if (!faults.empty()) {
        opts.env["CRLINK_FAULTS"] = faults;
    }
    opts.input = input;
    opts.cwd = cwd;
    opts.timeout = std::chrono::seconds(60);
    return crtest::run_tool(tool, opts);
}

} // namespace camac

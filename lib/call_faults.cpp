// SPDX-License-Identifier: MIT
#include "call_faults.h"

#include <algorithm>

namespace crlink::emu {

bool CallFaults::count_call(const Faults& faults, bool applies) {
    ++calls_;
    const auto listed = [this](const std::vector<std::uint64_t>& numbers) {
        return std::find(numbers.begin(), numbers.end(), calls_) != numbers.end();
    };
    const bool unplug = applies && listed(faults.unplug_at);
    last_forced_ = applies && (unplug || listed(faults.fail_at));
    unplugged_ = unplugged_ || unplug;
    return last_forced_;
}

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
#include "call_faults.h"

#include <algorithm>

namespace crlink::emu {

// Advances the count before comparing it, so the first call is number 1; an unplug match fails
// that call and latches unplugged_ for good.
bool CallFaults::count_call(const Faults& faults) {
    ++calls_;
    const auto listed = [this](const std::vector<std::uint64_t>& numbers) {
        return std::find(numbers.begin(), numbers.end(), calls_) != numbers.end();
    };
    const bool unplug = listed(faults.unplug_at);
    unplugged_ = unplugged_ || unplug;
    return unplug || listed(faults.fail_at);
}

} // namespace crlink::emu

// SPDX-License-Identifier: MIT
#include "forced_results.h"

#include "integer_text.h"

#include <climits>

namespace crlink::emu {

std::optional<ForcedResults> ForcedResults::parse(std::string_view text) {
    ForcedResults list;
    list.active_ = true;
    // The star comes off before the split: "8192/0*" leaves "8192/0" and then gives 8192, 0, 0 and
    // so on.
    if (!text.empty() && text.back() == '*') {
        list.repeat_last_ = true;
        text.remove_suffix(1);
    }
    while (true) {
        const std::size_t slash = text.find('/');
        // Without a slash, npos makes substr() take all the rest. An empty piece, as in "1/" or an
        // empty text, fails here, so a parsed list has at least one entry.
        const auto value = parse_whole_integer(text.substr(0, slash), INT_MIN, INT_MAX);
        if (!value) {
            return std::nullopt;
        }
        list.results_.push_back(static_cast<int>(*value));
        if (slash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(slash + 1);
    }
    return list;
}

int ForcedResults::next(int after_end) {
    if (position_ < results_.size()) {
        return results_[position_++];
    }
    if (repeat_last_ && !results_.empty()) {
        return results_.back();
    }
    return after_end;
}

} // namespace crlink::emu

#include "forced_results.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace crlink::emu {

namespace {

std::optional<int> parse_int(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

std::optional<ForcedResults> ForcedResults::parse(std::string_view text) {
    ForcedResults list;
    list.active_ = true;
    if (!text.empty() && text.back() == '*') {
        list.repeat_last_ = true;
        text.remove_suffix(1);
    }
    while (true) {
        const std::size_t slash = text.find('/');
        const auto value = parse_int(text.substr(0, slash));
        if (!value) {
            return std::nullopt;
        }
        list.results_.push_back(*value);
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

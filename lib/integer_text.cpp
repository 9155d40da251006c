// SPDX-License-Identifier: MIT
#include "integer_text.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace crlink::emu {

std::string_view without_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For two blanks, "42" and one blank, first is 2 and the last non-blank is 3, so the length is
    // 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<long long> parse_whole_integer(std::string_view text, long long min, long long max) {
    text = without_blanks(text);
    if (text.empty()) {
        return std::nullopt;
    }
    // strtoll() needs a terminating NUL, which a string_view does not promise.
    const std::string s(text);
    char* end = nullptr;
    // strtoll() sets errno on overflow but never clears it, so an older error would look like one.
    errno = 0;
    const long long value = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace crlink::emu

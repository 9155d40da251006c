#include "integer_text.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace crlink::emu {

std::optional<long long> parse_whole_integer(std::string_view text, long long min, long long max) {
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace crlink::emu
